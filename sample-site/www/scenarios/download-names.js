// Saves files made in the page under names a file system or a person would trip over: one name
// spelt in both Unicode forms, a line separator in a name, and a name of 252 bytes.
window.addEventListener('load', async () => {
  const script = document.createElement('script');
  script.src = '/report.js';
  await new Promise((resolve) => { script.onload = resolve; document.head.appendChild(script); });
  const names = [
    'Mitglieder \u00dcbersicht.csv',
    'Mitglieder U\u0308bersicht.csv',
    'fees\u2028list.csv',
    'r'.repeat(248) + '.csv',
  ];
  const blob = URL.createObjectURL(new Blob(['name,fee\nA. Member,12\n'], { type: 'text/csv' }));
  for (const name of names) {
    const a = document.createElement('a');
    a.href = blob;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  window.report('download-names', names.length);
});
