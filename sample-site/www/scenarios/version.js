// Asks the shell for its version once the page has loaded and reports the answer.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  await window.report('version', await window.settle('plugin:app|version', {}));
});
