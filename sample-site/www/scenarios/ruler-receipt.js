// Prints the 80 x 297 mm ruler of /ruler.js only (a receipt that fills its page).
window.addEventListener('load', async () => {
  for (const src of ['/report.js', '/ruler.js']) {
    const script = document.createElement('script');
    script.src = src;
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  }
  await window.printRulers([1]);
});
