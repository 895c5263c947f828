import { describe, expect, it } from 'vitest';
import { chooseNotes, makeSummary, notesFromManifest, type UpdateResource } from './summary';

const resource = (rawJson: unknown, extra: Partial<UpdateResource> = {}): UpdateResource => ({
  rid: 1,
  currentVersion: '0.2.5',
  version: '0.3.0',
  date: '2026-11-02T10:00:00Z',
  body: 'Standard notes',
  rawJson,
  ...extra,
});

describe('notes_i18n', () => {
  it.each<[string, unknown, ReturnType<typeof notesFromManifest>]>([
    ['both, trimmed', { notes_i18n: { en: '  Fixes ', zh: ' 修复 ' } }, { en: 'Fixes', zh: '修复' }],
    ['only Chinese', { notes_i18n: { zh: '修复' } }, { zh: '修复' }],
    ['blank entries do not count', { notes_i18n: { en: '   ', zh: '' } }, undefined],
    ['entries of other types do not count', { notes_i18n: { en: 3, zh: ['x'] } }, undefined],
    ['other languages are ignored', { notes_i18n: { fr: 'Corrections' } }, undefined],
    ['field is an array', { notes_i18n: ['Fixes'] }, undefined],
    ['field missing', {}, undefined],
    ['manifest not an object', 'oops', undefined],
  ])('%s', (_name, manifest, expected) => expect(notesFromManifest(manifest)).toEqual(expected));

  it('makes the summary from a check answer', () => {
    expect(makeSummary(resource({ notes_i18n: { en: 'Fixes' } }))).toEqual({
      version: '0.3.0',
      date: '2026-11-02T10:00:00Z',
      body: 'Standard notes',
      notes: { en: 'Fixes' },
    });
    expect(makeSummary(resource({}, { date: null, body: null }))).toEqual({ version: '0.3.0' });
  });

  it.each<[string, Partial<UpdateResource>, unknown]>([
    ['owned, with its release page', { packageManaged: true, releasePage: 'https://example.org/v0.3.0' }, { releasePage: 'https://example.org/v0.3.0' }],
    ['owned, a page that is not https is dropped', { packageManaged: true, releasePage: 'javascript:alert(1)' }, {}],
    ['owned, no page', { packageManaged: true, releasePage: null }, {}],
    ['not owned, a page alone does not count', { packageManaged: false, releasePage: 'https://example.org/v0.3.0' }, undefined],
  ])('package manager: %s', (_name, extra, expected) => {
    expect(makeSummary(resource({}, extra)).packageManaged).toEqual(expected);
  });
});

describe('chooseNotes', () => {
  const summary = (notes: { en?: string; zh?: string } | undefined, body?: string) => ({ version: '0.3.0', notes, body });
  it.each<[string, ReturnType<typeof summary>, 'en' | 'zh', string | undefined]>([
    ['the interface language first', summary({ en: 'Fixes', zh: '修复' }), 'zh', '修复'],
    ['English when the language has none', summary({ en: 'Fixes' }), 'zh', 'Fixes'],
    ['then Chinese', summary({ zh: '修复' }), 'en', '修复'],
    ['then the standard notes, trimmed', summary(undefined, '  Standard  '), 'en', 'Standard'],
    ['blank standard notes are none', summary(undefined, '  '), 'en', undefined],
    ['nothing at all', summary(undefined), 'zh', undefined],
  ])('%s', (_name, s, lang, expected) => expect(chooseNotes(s, lang)).toBe(expected));
});
