// A hidden frame of another origin tries thirty downloads without a click; a partner frame of
// that origin offers one behind a link; once the hidden frame is done the page saves ten
// exports of its own, one after another.
window.addEventListener('load', () => {
  const hidden = document.createElement('iframe');
  hidden.src = 'https://127.0.0.1:47831/drive-by';
  hidden.style.cssText = 'width: 10px; height: 10px; border: 0; position: absolute; bottom: 0; right: 0;';
  document.body.appendChild(hidden);
  const partner = document.createElement('iframe');
  partner.src = 'https://127.0.0.1:47831/partner-download';
  partner.style.cssText = 'position: fixed; top: 0; left: 0; width: 300px; height: 100px; border: 0; z-index: 10;';
  document.body.appendChild(partner);
  window.addEventListener('message', async (event) => {
    if (event.data !== 'drive-by-done') return;
    for (let i = 0; i < 10; ++i) {
      const a = document.createElement('a');
      a.href = '/export?name=own-' + i + '.csv';
      document.body.appendChild(a);
      a.click();
      a.remove();
      await new Promise((resolve) => setTimeout(resolve, 400));
    }
    const script = document.createElement('script');
    script.src = '/report.js';
    await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
    window.report('own-downloads', { url: location.href });
  });
});
