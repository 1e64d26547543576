// Embeds a document of another origin in a frame, then moves the window to a plain-http page
// of the same host; both report what the bridge gave them.
(async () => {
  await new Promise((resolve) => window.addEventListener('load', resolve));
  const frame = document.createElement('iframe');
  frame.src = 'https://127.0.0.1:47831/frame-check';
  document.body.appendChild(frame);
  window.addEventListener('message', (event) => {
    if (event.data === 'frame-done') location.href = 'http://localhost:47832/http-check';
  });
})();
