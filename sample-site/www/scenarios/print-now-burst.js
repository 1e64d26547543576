// Twenty "print this page" at once: every answer is reported.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const answers = await Promise.all(Array.from({ length: 20 }, () => window.settle('print_now', {})));
  window.report('now-burst', answers);
});
