// A frame of another origin sits in the club page; the page is sent to a URL of that origin
// that answers 204 (it stays the club page); a frame of that origin made afterwards asks for
// notifications, the location and the camera.
window.addEventListener('load', () => {
  const frame = (src) => {
    const f = document.createElement('iframe');
    f.src = src;
    f.allow = 'geolocation; camera; microphone';
    document.body.appendChild(f);
  };
  frame('https://127.0.0.1:47831/landing');
  setTimeout(() => { location.href = 'https://127.0.0.1:47831/no-content'; }, 1000);
  setTimeout(() => frame('https://127.0.0.1:47831/permission-check'), 4000);
});
