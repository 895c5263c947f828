// The charting library formats numbers with the browser's language tag as
// it loads. Under a POSIX locale the engine reports "C", which is no valid
// tag, and the import would throw; such a tag is replaced before the library
// loads (the page's own texts never read it: they follow the chosen language).
function isValidTag(tag: unknown): boolean {
  if (typeof tag !== 'string' || tag === '') return false;
  try {
    new Intl.NumberFormat(tag);
    return true;
  } catch {
    return false;
  }
}

if (typeof navigator !== 'undefined' && !isValidTag(navigator.language)) {
  Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
}

export {};
