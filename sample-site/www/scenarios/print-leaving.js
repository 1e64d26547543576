// Print documents that try to leave for another page (a refresh, a script, a timer, a form)
// and site pages that end up on plain http; then a receipt that only moves within itself and
// its frame. Reports every answer under "leaving".
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const club = 'https://localhost:47831/club';
  const foreign = 'https://127.0.0.1:47831/foreign-receipt';
  const receipt = (head, body) => '<!doctype html><meta charset="utf-8">' + head +
      '<body style="margin:0;font:14px sans-serif">' + body + '</body>';
  const print = (head, body) => window.settle('print_html', { html: receipt(head, body), widthMm: 80, heightMm: 100 });
  const answers = {};
  answers.refreshToClub = await print(`<meta http-equiv="refresh" content="0;url=${club}">`, '<p>Leaving receipt A</p>');
  answers.refreshToForeign = await print(`<meta http-equiv="refresh" content="0;url=${foreign}">`,
                                         '<p>Leaving receipt B</p>');
  answers.scriptLocation = await print('', `<p>Leaving receipt C</p><script>location.href = '${club}';</script>`);
  answers.timerLocation = await print('', '<p>Leaving receipt D</p>' +
      `<script>addEventListener('load', () => setTimeout(() => { window.location = '${foreign}'; }, 150));</script>`);
  answers.formSubmit = await print('', `<p>Leaving receipt E</p><form action="${foreign}"></form>` +
      '<script>document.forms[0].submit();</script>');
  answers.urlRefreshToHttp = await window.settle('print_url', { url: 'https://localhost:47831/refresh-to-http' });
  answers.urlRedirectToHttp = await window.settle('print_url', { url: 'https://localhost:47831/receipt-moved-to-http' });
  answers.stays = await print('', '<p>Receipt that stays</p><p id="total">Total 12.50</p>' +
      '<iframe name="part" srcdoc="<p>First part</p>"></iframe>' +
      "<script>location.hash = '#total'; history.pushState({}, '', '#paid');" +
      " frames.part.location.href = 'data:text/html,<p>Framed part</p>';</script>");
  window.report('leaving', answers);
});
