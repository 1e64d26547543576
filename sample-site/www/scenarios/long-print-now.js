// The club page grows into a long report and prints itself; it says so while the print is
// under way (the test closes the window then).
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  for (let i = 0; i < 4000; i++) {
    const p = document.createElement('p');
    p.textContent = 'Report line ' + i;
    document.body.appendChild(p);
  }
  const printed = window.settle('print_now', {});
  setTimeout(() => window.report('printing', true), 100);
  window.report('printed', await printed);
});
