// Runs before the first paint so the stored (or the system's) theme applies
// from the first frame. The page's policy forbids inline scripts, so this is
// a file of its own.
(function () {
  try {
    var stored = window.localStorage.getItem('tk.theme');
    var theme = stored === 'light' || stored === 'dark'
      ? stored
      : (window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
    document.documentElement.setAttribute('data-theme', theme);
  } catch (e) {
    // The light tokens apply until the main view sets the theme.
  }
})();
