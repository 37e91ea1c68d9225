import { describe, expect, it } from 'vitest';
import {
  infoLines,
  mediaUrl,
  normalizeTemplate,
  normalizeTemplates,
  orientationOf,
  templateFolderName,
  videoTemplateType,
  type TemplateRecord,
} from './templateRecord';

const record = (fields: Record<string, unknown>): TemplateRecord => normalizeTemplate(fields)!;

describe('template folder name', () => {
  it.each([
    ['template_slug first, trimmed', { slug: 'xyz', template_config: { template_slug: ' abc ', template_name: 'n' } }, 'abc'],
    ['template_name when the slug is blank', { slug: 'xyz', template_config: { template_slug: '  ', template_name: '名字' } }, '名字'],
    ['the catalogue slug otherwise', { slug: 'xyz', template_config: {} }, 'xyz'],
    ['a non-text template_slug is passed over', { slug: 'xyz', template_config: { template_slug: 5 } }, 'xyz'],
    ['an unsafe name goes as it is, for the backend to refuse', { slug: 's', template_config: { template_slug: '../../x' } }, '../../x'],
    ['no configuration object', { slug: 'xyz', template_config: 'x' }, 'xyz'],
  ])('%s', (_name, fields, expected) => {
    expect(templateFolderName(record(fields))).toBe(expected);
  });
});

describe('video template kind', () => {
  it.each([
    ['template_kind replica', { template_kind: 'REPLICA' }, undefined, 'replica'],
    ['template_type complete_draft_template', { template_type: 'complete_draft_template' }, undefined, 'replica'],
    ['the first present value decides, even when it is not replica', { template_kind: 'standard', template_type: 'replica' }, undefined, 'standard'],
    ['configuration kind', { template_config: { template_kind: 'replica' } }, undefined, 'replica'],
    ['configuration type', { template_config: { template_type: 'replica' } }, undefined, 'replica'],
    ['the install entry last', {}, { templateKind: 'replica' }, 'replica'],
    ['null is passed over', { template_kind: null, template_config: { template_type: 'replica' } }, undefined, 'replica'],
    ['nothing at all', {}, undefined, 'standard'],
    ['a number', { template_kind: 5 }, { templateKind: 'replica' }, 'standard'],
  ])('%s', (_name, fields, entry, expected) => {
    expect(videoTemplateType(record(fields), entry)).toBe(expected);
  });
});

describe('hostile answers', () => {
  it('reads what is not a list as no templates, and drops entries that are no objects', () => {
    expect(normalizeTemplates({ slug: 'a' })).toEqual([]);
    expect(normalizeTemplates('x')).toEqual([]);
    expect(normalizeTemplates([null, 3, 'a', [], { slug: 'ok' }]).map((r) => r.slug)).toEqual(['ok']);
  });

  it('keeps only texts, tag texts and a configuration object', () => {
    const hostile = record({ slug: 'h', name: 5, tags: 'x', template_config: 'x', cover_url: {}, orientation: 1 });
    expect(hostile).toMatchObject({ slug: 'h', name: '', tags: [], template_config: null, cover_url: '', orientation: '' });
    expect(infoLines('hot', hostile)).toEqual(['文字 0 段', '素材 0 个']);
    expect(infoLines('video', hostile)).toEqual(['标题 0 个', '字幕样式 0 组']);
  });

  it('counts slots and lists up to four tags', () => {
    const full = record({
      tags: ['a', 'b', 3, 'c', 'd', 'e'],
      template_config: { text_slots: [1, 2, 3], media_slots: [1], subtitle_style_count: 4 },
    });
    expect(infoLines('hot', full)).toEqual(['文字 3 段', '素材 1 个', 'a', 'b', 'c', 'd']);
    expect(infoLines('video', full)).toEqual(['标题 3 个', '字幕样式 4 组']);
    const titled = record({ template_config: { title_slots: [1], text_slots: [1, 2], subtitle_style_groups: [1, 2], subtitle_style_count: 9 } });
    expect(infoLines('video', titled)).toEqual(['标题 1 个', '字幕样式 2 组']);
  });
});

describe('orientation and media addresses', () => {
  it.each([
    [{ orientation: 'landscape' }, 'landscape'],
    [{ template_config: { orientation: 'landscape' } }, 'landscape'],
    [{ orientation: 'portrait', template_config: { orientation: 'landscape' } }, 'portrait'],
    [{}, 'portrait'],
  ])('%j reads %s', (fields, expected) => {
    expect(orientationOf(record(fields))).toBe(expected);
  });

  it('uses web addresses as they are and turns other values into asset addresses', () => {
    window.__KANVO_SHELL__ = { transport: 'http', assetBase: 'http://127.0.0.1:9/__asset/' };
    expect(mediaUrl('https://cdn.example/a.jpg')).toBe('https://cdn.example/a.jpg');
    expect(mediaUrl('http://cdn.example/a.jpg')).toBe('http://cdn.example/a.jpg');
    expect(mediaUrl('/etc/passwd')).toBe('http://127.0.0.1:9/__asset/%2Fetc%2Fpasswd');
    expect(mediaUrl('')).toBe('');
    delete window.__KANVO_SHELL__;
  });
});
