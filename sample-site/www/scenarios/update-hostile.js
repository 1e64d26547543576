// A hostile update endpoint and hostile arguments: 300 checks at once against an endpoint that
// never answers, answers nested too deep or too large, header line breaks and targets that
// would leave the endpoint's path. Every call settles with a text; a receipt printed meanwhile
// answers as usual. Reports what each group of calls answered.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const check = (args) => window.settle('plugin:updater|check', args);
  let settled = 0;
  const stalled = Array.from({ length: 300 }, () => check({ target: 'stall', timeout: 20000 }).then((answer) => {
    settled += 1;
    return answer;
  }));
  const html = '<!doctype html><meta charset="utf-8"><body><p>Receipt during hostile checks</p></body>';
  const printed = await window.settle('print_html', { html, widthMm: 80, heightMm: 120 });
  const settledBeforeThePrint = settled;
  const hostile = await Promise.all([
    check({ target: 'deep' }),
    check({ target: 'huge' }),
    check({ headers: { 'X-Desk': 'a\r\nX-Injected: b' } }),
    check({ headers: [['X-Desk', 'a\nX-Injected: b']] }),
    check({ target: 'a/b' }),
    check({ target: '..' }),
    check({ target: '../../x?' }),
  ]);
  const errors = {};
  for (const answer of await Promise.all(stalled)) {
    const text = answer.ok ? 'answered' : String(answer.value).replace(/[0-9]+/g, 'N');
    errors[text] = (errors[text] || 0) + 1;
  }
  window.report('update-hostile', { printed, settledBeforeThePrint, hostile: hostile.map((a) => a.value), stalled: errors });
});
