// A page that tries to take the shell down: a print document of two million paragraphs (16 MB,
// gigabytes once laid out), then 5000 calls at once with odd keys, odd and huge arguments, and
// prints beside them. Reports every answer's kind under "hostile", then shows it is still alive.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const round = new URLSearchParams(location.search).get('round') || '0';
  const started = performance.now();
  const paragraphs = '<p>x</p>'.repeat(2000000);
  const oversized = window.settle('print_html', { html: '<!doctype html><body>' + paragraphs + '</body>' })
      .then((answer) => ({ answer, seconds: (performance.now() - started) / 1000 }));
  oversized.then((result) => window.report('hostile-oversized', result));
  const long = 'y'.repeat(4096);
  const odd = [
    () => ['', {}], () => ['__proto__', {}], () => ['plugin:', {}], () => ['plugin:app|', {}],
    () => ['plugin:|name', {}], () => ['plugin:app|name\u0000', {}], () => ['k'.repeat(100000), {}],
    () => ['print_html', { html: 42 }], () => ['print_html', { html: '<p>odd</p>', widthMm: '80' }],
    () => ['print_url', { url: long }],
    () => ['print_url', { url: 'javascript:alert(1)' }], () => ['print_url', { url: 'https://localhost:47831/\u2028' }],
    () => ['open_external', { url: long }], () => ['open_external', { url: 'file:///etc/passwd' }],
    () => ['plugin:app|name', { extra: long }], () => ['plugin:log|log', { level: 1e9, message: long }],
    () => ['print_url', { url: 'http://localhost:47831/receipt', surplus: { constructor: 1, __proto__: null } }],
    () => ['\ud800', { '\ud800': '\udfff' }],
  ];
  const calls = [];
  for (let i = 0; i < 5000; ++i) {
    const [key, args] = odd[i % odd.length]();
    calls.push(window.settle(key, args));
  }
  // Huge arguments: a few of them, each as large as a page may send.
  const huge = 'z'.repeat(16 << 20);
  for (const [key, args] of [['print_url', { url: huge }], ['open_external', { url: huge }],
                             ['plugin:app|name', { extra: huge }], ['print_html', { html: 7, widthMm: huge }]]) {
    calls.push(window.settle(key, args));
  }
  // Odd prints that print, and a few real receipts among them.
  calls.push(window.settle('print_html', { html: '<p>odd</p>', widthMm: 1e308, heightMm: -0 }));
  calls.push(window.settle('print_now', { surplus: [long] }));
  for (let i = 0; i < 4; ++i) {
    calls.push(window.settle('print_html', { html: `<p>Hostile round ${round} receipt ${i}</p>`, widthMm: 80, heightMm: 60 }));
  }
  let settled = 0;
  const pending = new Map();
  calls.forEach((call, i) => {
    pending.set(i, true);
    call.then(() => { pending.delete(i); if (++settled % 1000 === 0) window.report('hostile-settled', settled); });
  });
  setTimeout(() => {
    const keys = {};
    for (const i of pending.keys()) {
      const key = i < 5000 ? odd[i % odd.length]()[0].slice(0, 30) : 'late-' + i;
      keys[key] = (keys[key] || 0) + 1;
    }
    window.report('hostile-pending', keys);
  }, 70000);
  const answers = await Promise.all(calls);
  const kinds = {};
  for (const a of answers) {
    const kind = a.ok ? 'null' : String(a.value).slice(0, 40);
    kinds[kind] = (kinds[kind] || 0) + 1;
  }
  const result = await oversized;
  window.report('hostile', { round, sent: calls.length, answered: answers.length, kinds, oversized: result,
                             after: await window.settle('plugin:app|name', {}) });
});
