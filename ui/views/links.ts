// Links never navigate the page. One capturing listener on the document sends
// web, mail and telephone links to the desktop's opener; in-page "#" links
// keep their normal behaviour and every other link does nothing.
const OPENABLE = /^(https?:|mailto:|tel:)/i;

export function installLinkHandler(doc: Document, open: (url: string) => Promise<unknown>): () => void {
  const onClick = (event: MouseEvent) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const anchor = target.closest('a[href]');
    if (!anchor) return;
    const href = (anchor.getAttribute('href') ?? '').trim();
    if (href === '' || href.startsWith('#')) return;
    event.preventDefault();
    event.stopPropagation();
    if (OPENABLE.test(href)) open(href).catch(() => undefined);
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
