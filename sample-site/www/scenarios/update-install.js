// Checks for an update and reports the offer; downloads it and reports the progress events it
// saw; then installs it (the application ends with the install).
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const checked = await window.settle('plugin:updater|check', {});
  await window.report('update-check', checked);
  if (!checked.ok || !checked.value) return;
  const events = new window.quorvane.Channel();
  const seen = [];
  events.onmessage = (message) => seen.push(message);
  const downloaded = await window.settle('plugin:updater|download', { rid: checked.value.rid, onEvent: events });
  await window.report('update-download', { downloaded, seen });
  if (!downloaded.ok) return;
  window.report('update-install', await window.settle('plugin:updater|install',
                                                      { updateRid: checked.value.rid, bytesRid: downloaded.value }));
});
