// The images an export may carry: only what the parser embedded, and only
// when its data URL is exactly a base64 raster image (a log could put any
// text there, an SVG with script or a remote address among them).
import type { MessageImage } from '../model/session';

const DATA_URL = /^data:image\/(png|jpeg|gif|webp);base64,([A-Za-z0-9+/]*={0,2})$/;

export interface ExportImage {
  mime: string;
  extension: string;
  base64: string;
  dataUrl: string;
}

export function exportableImage(image: MessageImage): ExportImage | null {
  if (image.status !== 'embedded' || typeof image.dataUrl !== 'string') return null;
  const match = DATA_URL.exec(image.dataUrl);
  if (!match || match[2].length === 0 || match[2].length % 4 !== 0) return null;
  const subtype = match[1];
  return { mime: `image/${subtype}`, extension: subtype === 'jpeg' ? 'jpg' : subtype, base64: match[2], dataUrl: image.dataUrl };
}

// What stands in for an image that is not kept, in words.
export function missingImageNote(image: MessageImage): string {
  const reason = image.status === 'embedded' ? 'unreadable' : image.status;
  return image.alt ? `Image not kept (${reason}): ${image.alt}` : `Image not kept (${reason})`;
}
