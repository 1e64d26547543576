// 10 000 sequential calls of a cheap admitted command (the bridge benchmark), with the desk at
// rest: they start 5 s after load, once the print engine's process (kept ready 3 s after start)
// has started. The floor's page waits as long (bench/bare_bridge.cpp).
window.addEventListener('load', async () => {
  await new Promise((resolve) => setTimeout(resolve, 5000));
  for (let i = 0; i < 10000; ++i) await window.quorvane.invoke('plugin:app|version');
  fetch('/report?name=bench-invoke&value=%22done%22', { cache: 'no-store' });
});
