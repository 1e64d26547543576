// Saves an attachment that never ends.
window.addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = '/endless-download';
  document.body.appendChild(a);
  a.click();
  a.remove();
});
