// Starts a print of a receipt whose page tells the site when it loads (the test ends the engine
// process while the print settles), and reports what the print answered.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  if (sessionStorage.getItem('printed')) return;  // the page loaded again: print once only
  sessionStorage.setItem('printed', '1');
  const html = '<p>Receipt 77</p><img src="' + location.origin + '/beacon?event=print-page">';
  const printing = window.settle('print_html', { html, widthMm: 80, heightMm: 100 });
  await window.report('print-started', true);
  window.report('print-answer', await printing);
});
