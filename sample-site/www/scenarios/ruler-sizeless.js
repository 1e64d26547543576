// Prints the ruler of /ruler.js that names no paper (the printer's own paper and margins).
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  await window.printRulers([3]);
});
