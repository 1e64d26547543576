// A desk clerk's double (triple) click on "print this page", then a burst of receipts with a
// page print among them. Reports the answers, and that the page still runs its scripts.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const three = await Promise.all([0, 1, 2].map(() => window.settle('print_now', {})));
  window.report('three-now', three);
  setTimeout(() => window.report('still-running', true), 50);
  await new Promise((resolve) => setTimeout(resolve, 200));
  const receipt = (n) => '<!doctype html><meta charset="utf-8"><body style="margin:0;font:14px sans-serif">' +
      '<p>Burst receipt ' + n + '</p></body>';
  const burst = Array.from({ length: 20 }, (_, n) => window.settle('print_html', { html: receipt(n), widthMm: 80, heightMm: 120 }));
  burst.push(window.settle('print_now', {}));
  window.report('burst', await Promise.all(burst));
});
