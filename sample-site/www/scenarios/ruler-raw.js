// Prints the rulers of /ruler.js that leave the paper, or its height, to the printer.
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  await window.printRulers([3, 4]);
});
