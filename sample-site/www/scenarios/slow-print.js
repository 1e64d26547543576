// Starts a print of a receipt whose page takes a while to settle (the test ends the engine
// process meanwhile), reports that it started and what the print answered.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  if (sessionStorage.getItem('printed')) return;  // the page loaded again: print once only
  sessionStorage.setItem('printed', '1');
  const printing = window.settle('print_html', { html: '<p>Receipt 77</p>', widthMm: 80, heightMm: 100 });
  await window.report('print-started', true);
  window.report('print-answer', await printing);
});
