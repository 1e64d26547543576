// Tells the site's server that the page has loaded (used by the start-up benchmark), and
// shows whether the desktop shell's bridge is present.
window.addEventListener('load', () => {
  fetch('/beacon?event=loaded', { cache: 'no-store' }).catch(() => {});
  const status = document.getElementById('shell-status');
  status.textContent = window.quorvane
    ? 'Running inside the Quorvane desktop shell.'
    : 'Open in a plain browser: the desktop services are not available.';
});
