// Test scenarios report what they saw to the site's server, which records the request.
window.report = (name, value) =>
  fetch('/report?name=' + encodeURIComponent(name) + '&value=' + encodeURIComponent(JSON.stringify(value)),
        { cache: 'no-store' }).catch(() => {});
window.settle = async (key, args) => {
  try {
    return { key, ok: true, value: await window.quorvane.invoke(key, args) };
  } catch (error) {
    return { key, ok: false, value: error };
  }
};
