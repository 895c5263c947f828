// The images of one message: thumbnails for embedded images, placeholders
// naming why the others are not shown, and a modal viewer for one image.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ImageStatus, MessageImage } from '../../model/session';
import type { MessageKey, Translate } from '../../i18n';

const reasonKey: Record<Exclude<ImageStatus, 'embedded'>, MessageKey> = {
  remote: 'imagePlaceholderRemote',
  local: 'imagePlaceholderLocal',
  unsupported: 'imagePlaceholderUnsupported',
  'too-large': 'imagePlaceholderTooLarge',
  limit: 'imagePlaceholderLimit',
};

export function imageName(image: MessageImage, position: number, t: Translate): string {
  return image.alt !== undefined && image.alt !== '' ? image.alt : t('imageN', { n: position + 1 });
}

export function ImageStrip({ images, t }: { images: readonly MessageImage[]; t: Translate }) {
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const [open, setOpen] = useState<number | null>(null);
  const opener = useRef<HTMLButtonElement | null>(null);
  const dialog = useRef<HTMLDialogElement | null>(null);

  const openImage = open === null ? undefined : images[open];
  const viewing = openImage !== undefined && openImage.status === 'embedded' && !failed.has(openImage.id);

  const returnFocus = useCallback(() => {
    const button = opener.current;
    opener.current = null;
    button?.focus();
  }, []);

  const closeViewer = useCallback(() => {
    const element = dialog.current;
    if (element) {
      if (typeof element.close === 'function' && element.open) element.close();
      else element.removeAttribute('open');
    }
    setOpen(null);
    returnFocus();
  }, [returnFocus]);

  useEffect(() => {
    const element = dialog.current;
    if (!element || !viewing || element.open) return;
    if (typeof element.showModal === 'function') element.showModal();
    else element.setAttribute('open', '');
  }, [viewing]);

  // A thumbnail that fails to decode becomes a placeholder; if it is the one
  // being viewed, the viewer closes.
  const onThumbnailError = (image: MessageImage, position: number) => {
    setFailed((previous) => new Set(previous).add(image.id));
    if (position === open) closeViewer();
  };

  if (images.length === 0) return null;
  return (
    <div className="image-strip" role="group" aria-label={t('imagesAria')}>
      {images.map((image, position) => {
        const name = imageName(image, position, t);
        const broken = image.status === 'embedded' && failed.has(image.id);
        if (image.status !== 'embedded' || broken || image.dataUrl === undefined) {
          const status = broken ? 'load-failed' : image.status;
          const reason = broken || image.status === 'embedded' ? t('imageLoadFailed') : t(reasonKey[image.status]);
          return (
            <div key={image.id} className="image-placeholder" role="img" aria-label={`${name}: ${reason}`} data-image-status={status}>
              <span className="image-placeholder-name">{name}</span>
              <span className="image-placeholder-reason">{reason}</span>
            </div>
          );
        }
        return (
          <button
            key={image.id}
            type="button"
            className="image-thumb"
            title={name}
            aria-label={`${t('imageEnlarge')}: ${name}`}
            data-image-id={image.id}
            onClick={(event) => {
              opener.current = event.currentTarget;
              setOpen(position);
            }}
          >
            <img src={image.dataUrl} alt={name} loading="lazy" decoding="async" onError={() => onThumbnailError(image, position)} />
          </button>
        );
      })}
      <dialog
        ref={dialog}
        className="image-viewer"
        aria-label={t('imageViewerTitle')}
        onCancel={(event) => {
          event.preventDefault();
          closeViewer();
        }}
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          // Escape closes only the viewer, not the search or the jump target.
          event.preventDefault();
          event.stopPropagation();
          closeViewer();
        }}
        onClose={() => {
          if (open !== null) {
            setOpen(null);
            returnFocus();
          }
        }}
        onClick={(event) => {
          if (event.target === event.currentTarget) closeViewer();
        }}
      >
        {viewing && openImage && (
          <div className="image-viewer-panel">
            <button type="button" className="image-viewer-close" aria-label={t('imageCloseAria')} title={t('imageCloseAria')} onClick={closeViewer}>
              ×
            </button>
            <img src={openImage.dataUrl} alt={imageName(openImage, open ?? 0, t)} />
          </div>
        )}
      </dialog>
    </div>
  );
}
