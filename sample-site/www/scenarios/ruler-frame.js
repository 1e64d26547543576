// Prints an 80 x 100 mm receipt whose ruler (a 50 mm bar and a full-width bar, see /ruler.js)
// sits in a frame of its own, as a page that embeds its receipt does (reported as ruler-frame).
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  const inner = window.rulerHtml(0, 50).replace(/&/g, '&amp;').replace(/"/g, '&quot;');
  const html = '<!doctype html><meta charset="utf-8"><body style="margin:0">' +
      '<iframe style="display:block;border:0;width:100%;height:60mm" srcdoc="' + inner + '"></iframe></body>';
  window.report('ruler-frame', await window.settle('print_html', { html, widthMm: 80, heightMm: 100 }));
});
