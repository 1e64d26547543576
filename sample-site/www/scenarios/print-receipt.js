// Prints an 80 × 297 mm receipt and reports the answer.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const html = '<!doctype html><meta charset="utf-8"><body style="margin:0;font:14px sans-serif">' +
      '<h1 style="font-size:18px">Quorvane Club</h1><p>Receipt 1042</p><p>Membership 2027: 120.00</p></body>';
  window.report('print-receipt', await window.settle('print_html', { html, widthMm: 80, heightMm: 297 }));
});
