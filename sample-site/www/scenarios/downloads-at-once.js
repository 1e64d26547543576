// Starts eight downloads that never end, one after another, then reports.
window.addEventListener('load', async () => {
  for (let i = 0; i < 8; ++i) {
    const a = document.createElement('a');
    a.href = '/slow-download?n=' + i;
    document.body.appendChild(a);
    a.click();
    a.remove();
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  window.report('at-once', { url: location.href });
});
