// Receipts printed one after another while the test ends the print windows' process at
// random moments (loading, settling, printing, handing over): reports every answer.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const line = '<p>' + 'Receipt line '.repeat(40) + '</p>';
  const answers = [];
  for (let i = 0; i < 16; ++i) {
    const html = `<!doctype html><meta charset="utf-8"><body><h1>Receipt ${i}</h1>` + line.repeat(300) + '</body>';
    answers.push(await window.settle('print_html', { html, widthMm: 80, heightMm: 200 }));
    if (i % 4 === 3) answers.push(await window.settle('print_url', { url: 'https://localhost:47831/receipt' }));
  }
  window.report('kill-stages', answers);
});
