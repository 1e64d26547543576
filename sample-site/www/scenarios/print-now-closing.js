// Opens a member page that prints itself at once (the test closes its window meanwhile).
window.addEventListener('load', () => { window.open('/member?id=5&print=1'); });
