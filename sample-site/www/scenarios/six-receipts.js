// Six receipts, one after another, as a desk prints through a busy day; reports every answer.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const answers = [];
  for (let n = 1; n <= 6; ++n) {
    const html = '<!doctype html><meta charset="utf-8"><body style="margin:0;font:14px sans-serif">' +
        '<h1 style="font-size:18px">Quorvane Club</h1><p>Desk receipt ' + n + '</p></body>';
    answers.push(await window.settle('print_html', { html, widthMm: 80, heightMm: 297 }));
  }
  window.report('six-receipts', answers);
});
