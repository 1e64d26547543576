// Every kind of print, one after another (then two at once), each answer reported as print-N.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const doc = (text) => '<!doctype html><meta charset="utf-8"><body style="margin:0;font:14px sans-serif">' +
      '<h1 style="font-size:14px">' + text + '</h1></body>';
  const sequential = [
    ['print_html', { html: doc('Receipt 80x297'), widthMm: 80, heightMm: 297 }],
    ['print_html', { html: doc('Landscape notice'), widthMm: 297, heightMm: 210 }],
    ['print_html', { html: doc('Width only slip'), widthMm: 80 }],
    ['print_html', { html: doc('Oversized request'), widthMm: 1200 }],
    ['print_url', { url: location.origin + '/receipt' }],
    ['print_now', {}],
  ];
  let n = 0;
  for (const [key, args] of sequential) window.report('print-' + n++, await window.settle(key, args));
  const both = await Promise.all([
    window.settle('print_html', { html: doc('Concurrent alpha') }),
    window.settle('print_html', { html: doc('Concurrent beta') }),
  ]);
  window.report('print-both', both);
});
