// Prints a ruler by URL (/ruler.html, reported as ruler-url), then turns the club page itself
// into a ruler (a 50 mm bar and a full-width bar, nothing else) and prints it with print_now
// (ruler-now). Both leave the paper to the printer.
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  window.report('ruler-url', await window.settle('print_url', { url: location.origin + '/ruler.html' }));
  document.querySelectorAll('link[rel="stylesheet"], style').forEach((sheet) => sheet.remove());
  document.body.setAttribute('style', 'margin:0;position:relative');
  document.body.innerHTML = window.rulerBars(0, 50);
  window.report('ruler-now', await window.settle('print_now', {}));
});
