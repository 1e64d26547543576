// Rulers whose bars have known CSS lengths, for tests that measure them on the paper. Each page
// has a bar of `bar` mm at 5 mm from the left edge (10 mm from the top), a bar across the full
// width (30 mm from the top) and, on a page of known height, a bar ending 1 mm above the bottom
// edge, so that the page is filled to its end. Each answer is reported as ruler-N.
window.RULERS = [
  { widthMm: 80, heightMm: 100, bar: 50 },
  { widthMm: 80, heightMm: 297, bar: 72 },
  { widthMm: 210, heightMm: 297, bar: 150 },
  { bar: 50 },  // no size: the printer's own paper and margins
  { widthMm: 58, bar: 40 },  // a width alone: the printer's own paper's height
  { widthMm: 100, bar: 50 },  // a width alone wider than an 80 mm roll
];
window.rulerBars = (heightMm, barMm) => {
  const bar = (style) => '<div style="position:absolute;background:#000;' + style + '"></div>';
  return bar('top:10mm;left:5mm;width:' + barMm + 'mm;height:6mm') +
      bar('top:30mm;left:0;width:100%;height:4mm') +
      (heightMm ? bar('top:' + (heightMm - 7) + 'mm;left:5mm;width:30mm;height:6mm') : '');
};
window.rulerHtml = (heightMm, barMm) =>
  '<!doctype html><meta charset="utf-8"><body style="margin:0;position:relative">' +
  window.rulerBars(heightMm, barMm) + '</body>';
window.printRulers = async (numbers) => {
  for (const n of numbers) {
    const { widthMm, heightMm, bar } = window.RULERS[n];
    const args = { html: window.rulerHtml(heightMm, bar) };
    if (widthMm) Object.assign(args, { widthMm, heightMm });
    window.report('ruler-' + n, await window.settle('print_html', args));
  }
};
