import { describe, expect, it } from 'vitest';
import {
  ImageCollector,
  MAX_IMAGE_BYTES,
  describeImage,
  resolveImage,
  resolveImageUrl,
  sanitizeImageAlt,
  validateBase64Image,
} from './images';

// Payloads that start with each type's signature (base64 of the first bytes).
const bytesToBase64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const PNG_HEAD = bytesToBase64([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]); // 16 chars
const JPEG_HEAD = bytesToBase64([0xff, 0xd8, 0xff, 0xe0, 0, 0]); // 8 chars
const GIF_HEAD = bytesToBase64([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]);
const WEBP_HEAD = bytesToBase64([0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50]);

// A payload of `chars` base64 characters that starts with `head`.
const payload = (head: string, chars: number) => head + 'A'.repeat(chars - head.length);
const png = (chars = 1368) => payload(PNG_HEAD, chars);
// Exactly 4 MiB decoded: 4194304 * 4 / 3 is not whole, so pad with "=".
const FOUR_MIB_PNG = payload(PNG_HEAD, 5592406) + '==';

describe('validateBase64Image', () => {
  it.each<[string, unknown, string, object]>([
    ['a PNG of 1368 characters', 'image/png', png(), { ok: true, mime: 'image/png', byteLength: 1026 }],
    ['"image/jpg" as jpeg', ' Image/JPG ', payload(JPEG_HEAD, 8), { ok: true, mime: 'image/jpeg', byteLength: 6 }],
    ['a GIF', 'image/gif', GIF_HEAD, { ok: true, mime: 'image/gif' }],
    ['a WebP', 'image/webp', WEBP_HEAD, { ok: true, mime: 'image/webp' }],
    ['padding counts against the size', 'image/png', payload(PNG_HEAD, 22) + '==', { ok: true, byteLength: 16 }],
    ['svg is not allowed', 'image/svg+xml', png(), { ok: false, status: 'unsupported' }],
    ['a type that is not a text', 42, png(), { ok: false, status: 'unsupported' }],
    ['length not a multiple of 4', 'image/png', png(1367), { ok: false, status: 'unsupported' }],
    ['empty payload', 'image/png', '', { ok: false, status: 'unsupported' }],
    ['a bad character', 'image/png', png(16) + 'AA*A', { ok: false, status: 'unsupported' }],
    ['padding in the middle', 'image/png', png(16) + 'A=AA', { ok: false, status: 'unsupported' }],
    ['PNG declared, JPEG bytes', 'image/png', payload(JPEG_HEAD, 1368), { ok: false, status: 'unsupported' }],
    ['GIF8 without 7a/9a', 'image/gif', bytesToBase64([0x47, 0x49, 0x46, 0x38, 0x38, 0x61]), { ok: false, status: 'unsupported' }],
    ['over 4 MiB even with invalid characters', 'image/png', '*'.repeat(5592408), { ok: false, status: 'too-large' }],
  ])('%s', (_name, type, data, expected) => {
    expect(validateBase64Image(type, data)).toMatchObject(expected);
  });

  it('accepts exactly 4 MiB', () => {
    expect(validateBase64Image('image/png', FOUR_MIB_PNG)).toMatchObject({ ok: true, byteLength: MAX_IMAGE_BYTES });
  });
});

describe('resolveImageUrl', () => {
  it.each<[string, object]>([
    [`data:image/png;base64,${png()}`, { ok: true, byteLength: 1026 }],
    [`data:IMAGE/PNG ; Base64 ,${png()}`, { ok: true, mime: 'image/png' }],
    [`data:image/png,${png()}`, { ok: false, status: 'unsupported' }],
    ['data:image/png;base64', { ok: false, status: 'unsupported' }],
    ['https://example.com/a.png', { ok: false, status: 'remote' }],
    ['HTTP://example.com/a.png', { ok: false, status: 'remote' }],
    ['/home/u/a.png', { ok: false, status: 'local' }],
    ['~/a.png', { ok: false, status: 'local' }],
    ['file:///tmp/a.png', { ok: false, status: 'local' }],
    ['C:\\pics\\a.png', { ok: false, status: 'local' }],
    ['d:/pics/a.png', { ok: false, status: 'local' }],
    ['ftp://example.com/a.png', { ok: false, status: 'unsupported' }],
    ['a.png', { ok: false, status: 'unsupported' }],
  ])('%s', (value, expected) => {
    expect(resolveImageUrl(value)).toMatchObject(expected);
  });
});

describe('describeImage', () => {
  it.each<[string, unknown, object | undefined]>([
    ['inlineData', { inlineData: { mimeType: 'image/png', data: 'x' } }, { kind: 'embedded', mime: 'image/png', data: 'x' }],
    ['inline_data', { inline_data: { mime_type: 'image/gif', data: 'x' } }, { kind: 'embedded', mime: 'image/gif' }],
    ['fileData with a uri', { fileData: { file_uri: 'https://x/y.png' } }, { kind: 'url', value: 'https://x/y.png' }],
    ['fileData without', { file_data: {} }, { kind: 'placeholder', status: 'unsupported' }],
    ['image with source data', { type: 'image', source: { data: 'd', media_type: 'image/webp' } }, { kind: 'embedded', mime: 'image/webp', data: 'd' }],
    ['image source mime from the item', { type: 'Image', source: { data: 'd' }, mime_type: 'image/png' }, { kind: 'embedded', mime: 'image/png' }],
    ['image with source url', { type: 'image', source: { url: 'https://a' } }, { kind: 'url', value: 'https://a' }],
    ['image with an empty source', { type: 'image', source: {} }, { kind: 'placeholder', status: 'unsupported' }],
    ['image with a path', { type: 'image', path: '/a.png' }, { kind: 'placeholder', status: 'local' }],
    ['image with data and mimeType', { type: 'image', data: 'd', mimeType: 'image/png' }, { kind: 'embedded', mime: 'image/png' }],
    ['input_image url text', { type: 'input_image', image_url: 'data:x' }, { kind: 'url', value: 'data:x' }],
    ['image_url object', { type: 'image_url', image_url: { url: 'https://a' } }, { kind: 'url', value: 'https://a' }],
    ['output_image imageUrl object', { type: 'output_image', imageUrl: { url: 'u' } }, { kind: 'url', value: 'u' }],
    ['input_image with filePath', { type: 'input_image', filePath: 'C:\\a.png' }, { kind: 'placeholder', status: 'local' }],
    ['file with an image data url', { type: 'file', url: 'data:image/png;base64,AAAA' }, { kind: 'url' }],
    ['file with an image type and data', { type: 'file', mimeType: 'IMAGE/PNG', data: 'd' }, { kind: 'embedded', mime: 'IMAGE/PNG' }],
    ['file of a PDF', { type: 'file', mime: 'application/pdf', url: 'data:application/pdf;base64,AAAA' }, undefined],
    ['another item with an image type', { type: 'attachment', media_type: 'image/jpeg', path: '/x.jpg' }, { kind: 'placeholder', status: 'local' }],
    ['plain text block', { type: 'text', text: 'hi' }, undefined],
    ['an array', [{ type: 'image' }], undefined],
  ])('%s', (_name, item, expected) => {
    if (expected === undefined) expect(describeImage(item)).toBeUndefined();
    else expect(describeImage(item)).toMatchObject(expected);
  });

  it('takes the first present alt name', () => {
    expect(describeImage({ type: 'image', url: 'u', alt: null, filename: 'f.png', name: 'n' })?.alt).toBe('f.png');
  });

  it('resolves embedded data that is itself a data URL', () => {
    expect(resolveImage({ kind: 'embedded', mime: 'image/gif', data: `data:image/png;base64,${png()}`, alt: undefined })).toMatchObject({
      ok: true,
      mime: 'image/png',
    });
    expect(resolveImage({ kind: 'embedded', mime: 'image/png', data: 5, alt: undefined })).toEqual({ ok: false, status: 'unsupported' });
  });
});

describe('sanitizeImageAlt', () => {
  it.each<[unknown, string | undefined]>([
    ['C:\\Users\\me\\Pictures\\shot.png', 'shot.png'],
    ['/tmp/dir/a b.png ', 'a b.png'],
    ['na\u0000me\u0085\t.png', 'name.png'],
    ['dir/', undefined],
    ['   ', undefined],
    [7, undefined],
    ['x'.repeat(130), 'x'.repeat(120)],
  ])('%j gives %j', (value, expected) => {
    expect(sanitizeImageAlt(value)).toBe(expected);
  });
});

describe('ImageCollector', () => {
  const pngItem = (data: string) => ({ type: 'image', source: { type: 'base64', media_type: 'image/png', data } });

  it('ids images by their position among all items and keeps the payload as found', () => {
    const content = [{ type: 'text', text: 'hi' }, { type: 'text', text: 'x' }, { ...pngItem(png()), alt: 'a.png' }];
    const { images, found } = new ImageCollector('embedded').collectContent(content, 'claude-4');
    expect(found).toBe(1);
    expect(images).toEqual([
      { id: 'claude-4-image-2', status: 'embedded', alt: 'a.png', mime: 'image/png', dataUrl: `data:image/png;base64,${png()}`, byteLength: 1026 },
    ]);
  });

  it('resolves eight images of one content list and marks the ninth "limit"', () => {
    const content = Array.from({ length: 9 }, () => pngItem(png()));
    const { images, found } = new ImageCollector('embedded').collectContent(content, 'm');
    expect(found).toBe(9);
    expect(images.map((i) => i.status)).toEqual([...Array(8).fill('embedded'), 'limit']);
  });

  it('embeds at most 16 MiB per session', () => {
    const collector = new ImageCollector('embedded');
    const statuses = Array.from({ length: 5 }, (_, i) => collector.collectContent([pngItem(FOUR_MIB_PNG)], `m${i}`).images[0].status);
    expect(statuses).toEqual(['embedded', 'embedded', 'embedded', 'embedded', 'limit']);
    expect(collector.usedBytes).toBe(16777216);
    // Smaller images still fit in no budget that is left.
    expect(collector.collectContent(pngItem(png()), 'm5').images[0].status).toBe('limit');
  });

  it('only counts with media "none" (the default)', () => {
    const content = [pngItem(png()), { type: 'image', url: 'https://a' }, { type: 'text', text: 'x' }];
    expect(new ImageCollector().collectContent(content, 'm')).toEqual({ images: [], found: 2 });
    expect(new ImageCollector('none').collectContent(pngItem(png()), 'm')).toEqual({ images: [], found: 1 });
  });

  it('gives placeholders with their reasons and takes a single object as a one-item list', () => {
    const content = [{ type: 'image', url: 'https://a/b.png' }, { type: 'image', path: '/x.png', name: '/x.png' }, pngItem(payload(JPEG_HEAD, 8))];
    expect(new ImageCollector('embedded').collectContent(content, 'p').images).toEqual([
      { id: 'p-image-0', status: 'remote' },
      { id: 'p-image-1', status: 'local', alt: 'x.png' },
      { id: 'p-image-2', status: 'unsupported' },
    ]);
    expect(new ImageCollector('embedded').collectContent('text', 'p')).toEqual({ images: [], found: 0 });
  });
});
