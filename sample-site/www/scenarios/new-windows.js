// Opens every kind of new window by script (no click) and reports what the opener saw.
(async () => {
  await new Promise((resolve) => window.addEventListener('load', resolve));
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const writePopup = (popup, heading, extra = '') => {
    popup.document.open();
    popup.document.write('<!doctype html><meta charset="utf-8"><title>Receipt pop-up</title>' +
        '<body style="font:14px sans-serif"><h1>' + heading + '</h1>' + extra + '</body>');
    popup.document.close();
  };
  const opened = {};
  // Site pages: detail windows (a requested size is ignored), one nesting a further one.
  opened.detail = !!window.open('/member?report=1&id=7');
  await pause(400);
  opened.sizedDetail = !!window.open('/member?id=8', '', 'width=500,height=400,left=10,top=10');
  await pause(400);
  opened.httpDetail = !!window.open('http://localhost:47832/member?id=9');
  await pause(400);
  opened.nested = !!window.open('/member?id=10&nest=11');
  await pause(400);
  // Pop-ups written by script: the default size, a requested size, and one that opens another.
  const popup = window.open('');
  opened.popup = !!popup;
  if (popup) {
    writePopup(popup, 'Receipt 3001');
    let bridge = 'no bridge';
    try {
      bridge = popup.quorvane ? await popup.quorvane.invoke('plugin:app|version', {}) : 'no bridge';
    } catch (error) {
      bridge = { ok: false, value: String(error) };
    }
    window.report('popup-bridge', bridge);
  }
  await pause(400);
  const sized = window.open('', '', 'width=500,height=300');
  opened.sizedPopup = !!sized;
  if (sized) writePopup(sized, 'Slip 3002');
  await pause(400);
  const parent = window.open('');
  if (parent) {
    writePopup(parent, 'Parent pop-up');
    const child = parent.open('', '', 'width=360,height=480');
    opened.nestedPopup = !!child;
    if (child) writePopup(child, 'Child pop-up');
  }
  await pause(400);
  // A pop-up that goes on to a page of another host name.
  const foreign = window.open('');
  if (foreign) foreign.location = 'https://127.0.0.1:47831/foreign-popup';
  await pause(400);
  // Outside the application: a foreign site and a mail link; the rest open nothing.
  opened.foreignSite = window.open('https://example.org/league?a=1') !== null;
  opened.mail = window.open('MAILTO:desk@example.org') !== null;
  for (const url of ['ws://localhost:47831/x', 'javascript:void(0)', 'file:///etc/hostname', 'ftp://example.org/x',
                     'quorvane-custom:thing', 'quorprint://localhost/1']) {
    opened[url] = window.open(url) !== null;
  }
  await pause(400);
  window.report('opened', opened);
})();
