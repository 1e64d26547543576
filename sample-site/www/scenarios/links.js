// Reports where the partner link is on screen and every click the page sees.
(async () => {
  await new Promise((resolve) => window.addEventListener('load', resolve));
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const link = document.getElementById('partner-link');
  const box = link.getBoundingClientRect();
  window.addEventListener('click', (event) => {
    window.report('click', { ctrl: event.ctrlKey, prevented: event.defaultPrevented, target: event.target.id });
  });
  window.report('layout', { x: box.left + box.width / 2, y: box.top + box.height / 2 });
})();
