// Each load of the club page asks the shell for its version and reports the answer as "life":
// a page loaded again after its engine process ended reports again.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  window.report('life', await window.settle('plugin:app|version', {}));
});
