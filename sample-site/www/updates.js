// The club page's updates: the site offers the desk a newer shell; the desk checks, reads what
// is new, and installs it while a bar shows the download.
window.addEventListener('load', () => {
  if (!window.quorvane) {
    document.getElementById('updates').hidden = true;
    return;
  }
  const offer = document.getElementById('update-offer');
  const install = document.getElementById('install-update');
  const progress = document.getElementById('update-progress');
  let update = null;
  document.getElementById('check-updates').addEventListener('click', async () => {
    offer.textContent = 'Checking…';
    install.hidden = true;
    try {
      update = await window.quorvane.invoke('plugin:updater|check', {});
      offer.textContent = update ? `Version ${update.version} is available: ${update.body || ''}`
                                 : 'This is the latest version.';
      install.hidden = !update;
    } catch (error) {
      offer.textContent = `The check failed: ${error}`;
    }
  });
  install.addEventListener('click', async () => {
    const events = new window.quorvane.Channel();
    let received = 0;
    events.onmessage = (message) => {
      if (message.event === 'Started') {
        progress.hidden = false;
        progress.max = message.data.contentLength || 1;
        progress.removeAttribute(message.data.contentLength ? 'data-unknown' : 'value');
      } else if (message.event === 'Progress') {
        received += message.data.chunkLength;
        if (progress.hasAttribute('value') || progress.max > 1) progress.value = received;
        offer.textContent = `Downloading… ${received} bytes`;
      } else if (message.event === 'Finished') {
        offer.textContent = 'Downloaded; verifying and installing…';
      }
      fetch('/beacon?event=update-' + message.event.toLowerCase(), { cache: 'no-store' }).catch(() => {});
    };
    install.disabled = true;
    try {
      await window.quorvane.invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: events });
    } catch (error) {
      offer.textContent = `The update failed: ${error}`;
      install.disabled = false;
    }
  });
});
