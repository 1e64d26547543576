// The print benchmark: 20 sequential print_html calls (each timed from call to answer), then
// 20 at once (timed until the last answer).
window.addEventListener('load', async () => {
  const html = '<!doctype html><meta charset="utf-8"><body style="font:14px sans-serif"><p>Receipt</p></body>';
  const sequential = [];
  for (let i = 0; i < 20; ++i) {
    const start = performance.now();
    await window.quorvane.invoke('print_html', { html, widthMm: 80, heightMm: 297 });
    sequential.push(performance.now() - start);
  }
  const start = performance.now();
  await Promise.all(Array.from({ length: 20 }, () => window.quorvane.invoke('print_html', { html, widthMm: 80, heightMm: 297 })));
  const concurrent = performance.now() - start;
  const value = encodeURIComponent(JSON.stringify({ sequential, concurrent }));
  fetch('/report?name=bench-print&value=' + value, { cache: 'no-store' });
});
