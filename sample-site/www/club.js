// The club page's desk: one button per command of the desktop shell, each showing its answer.
// Also tells the site's server that the page has loaded (used by the start-up benchmark).
window.addEventListener('load', () => {
  fetch('/beacon?event=loaded', { cache: 'no-store' }).catch(() => {});
  const status = document.getElementById('shell-status');
  status.textContent = window.quorvane
    ? 'Running inside the Quorvane desktop shell.'
    : 'Open in a plain browser: the desktop services are not available.';
  if (!window.quorvane) return;

  const answer = document.getElementById('answer');
  const receipt = '<!doctype html><meta charset="utf-8"><body style="margin:0;font:13px sans-serif">' +
      '<h1 style="font-size:16px">Quorvane Club</h1><p>Receipt 1042</p><p>Membership 2027 — 120.00</p></body>';
  const notice = '<!doctype html><meta charset="utf-8"><body style="font:20px sans-serif">' +
      '<h1>Court schedule</h1><p>Saturday open day: courts 1–4 reserved from 10:00.</p></body>';
  const commands = [
    ['Print a receipt (80 mm × 297 mm)', 'print_html', { html: receipt, widthMm: 80, heightMm: 297 }],
    ['Print an A4 landscape notice', 'print_html', { html: notice, widthMm: 297, heightMm: 210 }],
    ['Print the receipt page (site URL)', 'print_url', { url: location.origin + '/receipt' }],
    ['Print this page', 'print_now', {}],
    ['Open the league site outside', 'open_external', { url: 'https://example.org/' }],
    ['Mail the desk', 'open_external', { url: 'mailto:desk@example.org' }],
    ['Blocked: a file URL', 'open_external', { url: 'file:///etc/passwd' }],
    ['App version', 'plugin:app|version', {}],
    ['App name', 'plugin:app|name', {}],
    ['App identifier', 'plugin:app|identifier', {}],
    ['Window title', 'plugin:window|title', {}],
    ['Window size', 'plugin:window|inner_size', {}],
    ['Toggle maximize', 'plugin:window|toggle_maximize', {}],
    ['Minimize', 'plugin:window|minimize', {}],
    ['Write to the log', 'plugin:log|log', { level: 3, message: 'hello from the club desk' }],
    ['Opener (no scope)', 'plugin:opener|open_url', { url: 'https://example.org/' }],
    ['Refused: resize', 'plugin:window|set_size', {}],
  ];
  // New windows: the shell decides each by its URL.
  const windows = [
    ['Open a member page (detail window)', () => window.open('/member?id=7')],
    ['Receipt pop-up (written by script)', () => {
      const popup = window.open('', '', 'width=420,height=560');
      if (!popup) return;
      popup.document.write('<!doctype html><meta charset="utf-8"><title>Receipt 1042</title>' +
          '<body style="font:14px sans-serif"><h1>Quorvane Club</h1><p>Receipt 1042</p>' +
          '<p>Membership 2027 — 120.00</p><button onclick="window.print()">Print…</button></body>');
      popup.document.close();
    }],
    ['League site (new window: the desktop browser)', () => window.open('https://example.org/')],
    ['Mail the desk (new window: the mail program)', () => window.open('mailto:desk@example.org')],
  ];
  const windowBox = document.getElementById('windows');
  for (const [label, open] of windows) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', open);
    windowBox.appendChild(button);
  }

  const box = document.getElementById('commands');
  for (const [label, key, args] of commands) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', async () => {
      try {
        const value = await window.quorvane.invoke(key, args);
        answer.textContent = `${key} → ${JSON.stringify(value)}`;
      } catch (error) {
        answer.textContent = `${key} ✗ ${error}`;
      }
    });
    box.appendChild(button);
  }
});
