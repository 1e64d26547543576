// A print call, reported: run in a window whose label the access table does not name.
(async () => {
  await new Promise((resolve) => window.addEventListener('load', resolve));
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  window.report('print-refused', await window.settle('print_html', { html: '<p>receipt</p>' }));
})();
