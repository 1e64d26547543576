// Prints the 100 mm wide ruler of /ruler.js that names only its width.
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  await window.printRulers([5]);
});
