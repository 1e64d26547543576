// Prints on the printer's own paper: a page by URL, the club page itself, and a slip that
// names only its width. Each answer is reported as paper-N.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const slip = '<!doctype html><meta charset="utf-8"><body style="margin:0;font:14px sans-serif">' +
      '<h1 style="font-size:14px">Width only 60</h1></body>';
  const prints = [
    ['print_url', { url: location.origin + '/receipt' }],
    ['print_now', {}],
    ['print_html', { html: slip, widthMm: 60 }],
  ];
  let n = 0;
  for (const [key, args] of prints) window.report('paper-' + n++, await window.settle(key, args));
});
