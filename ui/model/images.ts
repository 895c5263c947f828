// Images inside message content. Only data carried in the log itself is
// ever shown: web addresses and paths become placeholders, and embedded data
// must really be an allowed image type within the size limits.

import { firstPresent, isObject, type JsonObject } from './json';
import { cutUnits, trimWs } from './text';
import type { ImageMime, ImageStatus, MediaMode, MessageImage } from './session';

export const MAX_IMAGE_BYTES = 4194304;
export const MAX_IMAGES_PER_CONTENT = 8;
export const MAX_SESSION_IMAGE_BYTES = 16777216;
export const IMAGE_ALT_LIMIT = 120;

export type ImageDescriptor =
  | { kind: 'embedded'; mime: unknown; data: unknown; alt: unknown }
  | { kind: 'url'; value: string; alt: unknown }
  | { kind: 'placeholder'; status: ImageStatus; alt: unknown };

export type ResolvedImage =
  | { ok: true; mime: ImageMime; payload: string; byteLength: number }
  | { ok: false; status: ImageStatus };

const ALLOWED_TYPES: ReadonlyMap<string, ImageMime> = new Map<string, ImageMime>([
  ['image/png', 'image/png'],
  ['image/jpeg', 'image/jpeg'],
  ['image/jpg', 'image/jpeg'],
  ['image/gif', 'image/gif'],
  ['image/webp', 'image/webp'],
]);

function hasSignature(mime: ImageMime, bytes: string): boolean {
  const at = (i: number) => (i < bytes.length ? bytes.charCodeAt(i) : -1);
  const starts = (offset: number, expected: number[]) => expected.every((b, i) => at(offset + i) === b);
  switch (mime) {
    case 'image/png':
      return starts(0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    case 'image/jpeg':
      return starts(0, [0xff, 0xd8, 0xff]);
    case 'image/gif':
      return starts(0, [0x47, 0x49, 0x46, 0x38]) && (at(4) === 0x37 || at(4) === 0x39) && at(5) === 0x61;
    case 'image/webp':
      return starts(0, [0x52, 0x49, 0x46, 0x46]) && starts(8, [0x57, 0x45, 0x42, 0x50]);
  }
}

const BASE64_BODY = /^[A-Za-z0-9+/]*={0,2}$/;
const SIGNATURE_CHARS = 32;

export function validateBase64Image(declaredType: unknown, payload: string): ResolvedImage {
  if (typeof declaredType !== 'string') return { ok: false, status: 'unsupported' };
  const mime = ALLOWED_TYPES.get(trimWs(declaredType).toLowerCase());
  if (!mime) return { ok: false, status: 'unsupported' };
  const pad = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  const byteLength = Math.floor((payload.length * 3) / 4) - pad;
  // Decided from the length alone, before the payload is looked at.
  if (byteLength > MAX_IMAGE_BYTES) return { ok: false, status: 'too-large' };
  if (payload.length === 0 || payload.length % 4 !== 0 || !BASE64_BODY.test(payload)) {
    return { ok: false, status: 'unsupported' };
  }
  let head: string;
  try {
    head = atob(payload.slice(0, SIGNATURE_CHARS));
  } catch {
    return { ok: false, status: 'unsupported' };
  }
  if (!hasSignature(mime, head)) return { ok: false, status: 'unsupported' };
  return { ok: true, mime, payload, byteLength };
}

const WEB_SCHEME = /^https?:\/\//i;
const LOCAL_REFERENCE = /^(?:file:|\/|~\/|[A-Za-z]:[/\\])/;

export function resolveImageUrl(value: string): ResolvedImage {
  if (value.startsWith('data:')) {
    const comma = value.indexOf(',');
    if (comma < 0) return { ok: false, status: 'unsupported' };
    const parts = value
      .slice(5, comma)
      .toLowerCase()
      .split(';')
      .map((part) => trimWs(part));
    if (!parts.includes('base64')) return { ok: false, status: 'unsupported' };
    return validateBase64Image(parts[0], value.slice(comma + 1));
  }
  if (WEB_SCHEME.test(value)) return { ok: false, status: 'remote' };
  if (LOCAL_REFERENCE.test(value)) return { ok: false, status: 'local' };
  return { ok: false, status: 'unsupported' };
}

export function resolveImage(descriptor: ImageDescriptor): ResolvedImage {
  switch (descriptor.kind) {
    case 'placeholder':
      return { ok: false, status: descriptor.status };
    case 'url':
      return resolveImageUrl(descriptor.value);
    case 'embedded':
      if (typeof descriptor.data !== 'string') return { ok: false, status: 'unsupported' };
      if (descriptor.data.startsWith('data:')) return resolveImageUrl(descriptor.data);
      return validateBase64Image(descriptor.mime, descriptor.data);
  }
}

// Category Cc: C0 controls, DEL and C1 controls.
const CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f]/g;

export function sanitizeImageAlt(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const lastSeparator = Math.max(value.lastIndexOf('/'), value.lastIndexOf('\\'));
  const name = trimWs(value.slice(lastSeparator + 1).replace(CONTROL_CHARS, ''));
  if (name.length === 0) return undefined;
  return cutUnits(name, IMAGE_ALT_LIMIT);
}

function lowerType(item: JsonObject): string {
  return typeof item.type === 'string' ? item.type.toLowerCase() : '';
}

function hasText(item: JsonObject, key: string): boolean {
  return typeof item[key] === 'string';
}

function localOrUnsupported(item: JsonObject, alt: unknown): ImageDescriptor {
  const status = hasText(item, 'path') || hasText(item, 'filePath') ? 'local' : 'unsupported';
  return { kind: 'placeholder', status, alt };
}

function startsWithImageType(value: unknown): boolean {
  return typeof value === 'string' && value.toLowerCase().startsWith('image/');
}

// Block types that are never images, as logs spell them.
const PLAIN_BLOCK_TYPES: ReadonlySet<unknown> = new Set([
  'text',
  'input_text',
  'output_text',
  'thinking',
  'reasoning',
  'tool_use',
  'tool_call',
  'tool_result',
  'tool-call',
  'tool-result',
]);

// Most items are text or tool blocks: such a block without any of the
// members an image is carried in is none, and is told so at once.
function isPlainBlock(item: JsonObject): boolean {
  return (
    PLAIN_BLOCK_TYPES.has(item.type) &&
    item.inlineData === undefined &&
    item.inline_data === undefined &&
    item.fileData === undefined &&
    item.file_data === undefined &&
    item.mime === undefined &&
    item.mimeType === undefined &&
    item.mime_type === undefined &&
    item.media_type === undefined
  );
}

// Recognises one content item as an image; undefined when it is none.
export function describeImage(item: unknown): ImageDescriptor | undefined {
  if (!isObject(item) || isPlainBlock(item)) return undefined;
  const alt = firstPresent(item, 'alt', 'filename', 'fileName', 'name');
  const type = lowerType(item);

  const inline = isObject(item.inlineData) ? item.inlineData : isObject(item.inline_data) ? item.inline_data : undefined;
  if (inline) return { kind: 'embedded', mime: firstPresent(inline, 'mimeType', 'mime_type'), data: inline.data, alt };

  const file = isObject(item.fileData) ? item.fileData : isObject(item.file_data) ? item.file_data : undefined;
  if (file) {
    const uri = firstPresent(file, 'fileUri', 'file_uri', 'uri');
    return typeof uri === 'string' ? { kind: 'url', value: uri, alt } : { kind: 'placeholder', status: 'unsupported', alt };
  }

  if (type === 'image') {
    if (isObject(item.source)) {
      const source = item.source;
      if (typeof source.data === 'string') {
        let mime = firstPresent(source, 'media_type', 'mime_type');
        if (mime === undefined) mime = firstPresent(item, 'mime_type');
        return { kind: 'embedded', mime, data: source.data, alt };
      }
      if (typeof source.url === 'string') return { kind: 'url', value: source.url, alt };
      return { kind: 'placeholder', status: 'unsupported', alt };
    }
    if (typeof item.url === 'string') return { kind: 'url', value: item.url, alt };
    if (typeof item.data === 'string') {
      return { kind: 'embedded', mime: firstPresent(item, 'mime', 'media_type', 'mimeType', 'mime_type'), data: item.data, alt };
    }
    return localOrUnsupported(item, alt);
  }

  if (type === 'input_image' || type === 'image_url' || type === 'output_image') {
    let reference: unknown;
    if (typeof item.image_url === 'string') reference = item.image_url;
    else if (typeof item.imageUrl === 'string') reference = item.imageUrl;
    else if (isObject(item.image_url)) reference = item.image_url.url;
    else if (isObject(item.imageUrl)) reference = item.imageUrl.url;
    if (typeof reference === 'string') return { kind: 'url', value: reference, alt };
    if (typeof item.data === 'string') {
      return { kind: 'embedded', mime: firstPresent(item, 'mime', 'mime_type', 'mimeType'), data: item.data, alt };
    }
    return localOrUnsupported(item, alt);
  }

  const declared = firstPresent(item, 'mime', 'mimeType', 'mime_type', 'media_type');
  if (type === 'file') {
    const dataImageUrl = typeof item.url === 'string' && item.url.toLowerCase().startsWith('data:image/');
    if (!dataImageUrl && !startsWithImageType(declared)) return undefined;
    if (typeof item.url === 'string') return { kind: 'url', value: item.url, alt };
    if (typeof item.data === 'string') return { kind: 'embedded', mime: declared, data: item.data, alt };
    return localOrUnsupported(item, alt);
  }

  if (!startsWithImageType(declared)) return undefined;
  if (typeof item.data === 'string') return { kind: 'embedded', mime: declared, data: item.data, alt };
  if (typeof item.url === 'string') return { kind: 'url', value: item.url, alt };
  return localOrUnsupported(item, alt);
}

export interface CollectedImages {
  images: MessageImage[];
  found: number;
}

const NO_IMAGES: CollectedImages = Object.freeze({ images: Object.freeze([]) as unknown as MessageImage[], found: 0 });

function placeholder(id: string, status: ImageStatus, alt: string | undefined): MessageImage {
  return alt === undefined ? { id, status } : { id, status, alt };
}

// One collector serves one parser run, so its byte budget is per session.
export class ImageCollector {
  readonly mode: MediaMode;
  usedBytes = 0;

  constructor(mode: MediaMode = 'none') {
    this.mode = mode === 'embedded' ? 'embedded' : 'none';
  }

  collectContent(content: unknown, prefix: string): CollectedImages {
    // Most content holds no image: that answer is one shared value, so a
    // long log does not leave an empty list behind per message.
    if (typeof content === 'string' || content === undefined || content === null) return NO_IMAGES;
    const items: unknown[] = Array.isArray(content) ? content : isObject(content) ? [content] : [];
    let images: MessageImage[] | undefined;
    let found = 0;
    for (let i = 0; i < items.length; i++) {
      const descriptor = describeImage(items[i]);
      if (!descriptor) continue;
      found++;
      // Scans only count: nothing is decoded, checked or copied.
      if (this.mode === 'none') continue;
      images ??= [];
      const id = `${prefix}-image-${i}`;
      const alt = sanitizeImageAlt(descriptor.alt);
      if (found > MAX_IMAGES_PER_CONTENT) {
        images.push(placeholder(id, 'limit', alt));
        continue;
      }
      const resolved = resolveImage(descriptor);
      if (!resolved.ok) {
        images.push(placeholder(id, resolved.status, alt));
        continue;
      }
      if (this.usedBytes + resolved.byteLength > MAX_SESSION_IMAGE_BYTES) {
        images.push(placeholder(id, 'limit', alt));
        continue;
      }
      this.usedBytes += resolved.byteLength;
      const image: MessageImage = { id, status: 'embedded' };
      if (alt !== undefined) image.alt = alt;
      image.mime = resolved.mime;
      image.dataUrl = `data:${resolved.mime};base64,${resolved.payload}`;
      image.byteLength = resolved.byteLength;
      images.push(image);
    }
    if (found === 0) return NO_IMAGES;
    return { images: images ?? [], found };
  }
}
