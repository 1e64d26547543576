// Prints every ruler of /ruler.js, one after the other.
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  await window.printRulers([0, 1, 2, 3]);
});
