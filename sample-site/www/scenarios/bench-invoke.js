// 10 000 sequential calls of a cheap admitted command (the bridge benchmark).
window.addEventListener('load', async () => {
  for (let i = 0; i < 10000; ++i) await window.quorvane.invoke('plugin:app|version');
  fetch('/report?name=bench-invoke&value=%22done%22', { cache: 'no-store' });
});
