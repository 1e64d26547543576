// A clerk has typed into the club page when a heavy document (16 MB) is printed beside it:
// reports what was typed, then the print's answer and whether the typing is still there.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  window.typedByTheClerk = 'typed-' + Math.random().toString(36).slice(2);
  window.report('typed', window.typedByTheClerk);
  const line = '<p>' + 'Heavy report line '.repeat(55) + '</p>';
  const html = '<!doctype html><meta charset="utf-8"><body>' + line.repeat(16 * 1024) + '</body>';
  const answer = await window.settle('print_html', { html });
  window.report('heavy', { answer, typed: window.typedByTheClerk });
});
