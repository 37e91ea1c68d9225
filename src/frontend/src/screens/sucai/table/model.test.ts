import { afterEach, describe, expect, it } from 'vitest';
import type { SucaiMaterial } from '../../../sucai/search';
import {
  analysisLabel,
  batchNotice,
  batchText,
  descriptionOf,
  headerCheckbox,
  indexLabel,
  previewSource,
  pruneSelection,
  rowDetails,
  splitTags,
  statusText,
  tagsOf,
  toggleAll,
} from './model';

const record = (fields: Partial<SucaiMaterial> = {}): SucaiMaterial => ({ id: 'm1', ...fields });

describe('tag split', () => {
  it.each([
    ['海边, 日落，游客、赶海;夜景；城市 with a blank line', '海边, 日落，游客\n\n、赶海;夜景；城市', ['海边', '日落', '游客', '赶海', '夜景', '城市']],
    ['runs of separators and blanks', ' ,,海边\n\n\n；；  日落 ; ', ['海边', '日落']],
    ['repeats are kept as typed', '海边,海边、日落', ['海边', '海边', '日落']],
    ['spaces inside a tag stay', '海边 日落', ['海边 日落']],
    ['nothing', '  \n ', []],
  ])('%s', (_name, text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });
});

describe('tags and description cells', () => {
  it.each([
    ['an array of texts', '["海边","日落"]', '海边、日落'],
    ['numbers become text, empty texts go', '[1, "", 2.5, "夜景", 0]', '1、2.5、夜景、0'],
    ['null entries go', '[null, "海边"]', '海边'],
    ['not JSON', '海边,日落', ''],
    ['JSON but no array', '{"tags":["海边"]}', ''],
    ['a JSON text', '"海边"', ''],
    ['missing', undefined, ''],
  ])('%s', (_name, keywords, tags) => {
    expect(tagsOf({ keywords_json: keywords })).toBe(tags);
  });

  it.each([
    ['the summary when set', { summary: '海边日落', keywords_json: '["海边"]' }, '海边日落'],
    ['the summary even when the tags are not JSON', { summary: '海边日落', keywords_json: 'not json' }, '海边日落'],
    ['the tags without a summary', { summary: '', keywords_json: '["海边","日落"]' }, '海边、日落'],
    ['nothing at all', {}, ''],
  ])('description: %s', (_name, fields, text) => {
    expect(descriptionOf(record(fields))).toBe(text);
  });
});

describe('state labels', () => {
  it.each([
    ['COMPLETED without embedding_status', { analysis_status: 'COMPLETED' }, '已理解', '待索引'],
    ['completed / completed', { analysis_status: 'completed', embedding_status: 'completed' }, '已理解', '可匹配'],
    ['processing in any case', { analysis_status: 'Processing', embedding_status: 'PROCESSING' }, '理解中', '索引中'],
    ['failed', { analysis_status: 'failed', embedding_status: 'Failed' }, '理解失败', '索引失败'],
    ['unknown values', { analysis_status: 'queued', embedding_status: 'stale' }, '待理解', '待索引'],
    ['missing and empty', { embedding_status: '' }, '待理解', '待索引'],
    ['not a text', { analysis_status: 3 as unknown as string }, '待理解', '待索引'],
  ])('%s', (_name, fields, analysis, index) => {
    const material = record(fields);
    expect([analysisLabel(material), indexLabel(material), statusText(material)]).toEqual([analysis, index, `${analysis} / ${index}`]);
  });
});

describe('row details', () => {
  it('lists every field in order when all are set', () => {
    expect(rowDetails(record({
      file_name: 'a.mp4', library_name: '海边', original_file_name: 'IMG_1.mp4', keywords_json: '["海边","日落"]', summary: '日落',
      analysis_status: 'completed', embedding_status: 'completed', original_path: '/in/IMG_1.mp4', path: '/lib/a.mp4',
    }))).toBe('文件：a.mp4\n素材库：海边\n原文件：IMG_1.mp4\n标签：海边、日落\n描述：日落\n状态：已理解 / 可匹配\n原路径：/in/IMG_1.mp4\n路径：/lib/a.mp4');
  });

  it.each([
    ['empty values are left out except the file and the status', {}, '文件：\n状态：待理解 / 待索引'],
    ['the description falls back to the tags', { file_name: 'b.jpg', keywords_json: '["夜景"]', path: '/lib/b.jpg' },
      '文件：b.jpg\n标签：夜景\n描述：夜景\n状态：待理解 / 待索引\n路径：/lib/b.jpg'],
    ['an unparsable tag text leaves out the tags line', { file_name: 'c.mp4', summary: '城市', keywords_json: '[', library_name: '城市' },
      '文件：c.mp4\n素材库：城市\n描述：城市\n状态：待理解 / 待索引'],
  ])('%s', (_name, fields, text) => {
    expect(rowDetails(record(fields))).toBe(text);
  });
});

describe('header checkbox', () => {
  const rows = [record({ id: 'a' }), record({ id: 'b' })];
  it.each([
    ['no rows', [], [], { checked: false, disabled: true }, []],
    ['none selected', rows, [], { checked: false, disabled: false }, ['a', 'b']],
    ['some selected', rows, ['b'], { checked: false, disabled: false }, ['b', 'a']],
    ['all selected', rows, ['a', 'b'], { checked: true, disabled: false }, []],
    ['all selected plus an id of another page', rows, ['a', 'b', 'x'], { checked: true, disabled: false }, ['x']],
  ])('%s', (_name, shown, selected, state, after) => {
    const selection = new Set(selected);
    expect(headerCheckbox(shown, selection)).toEqual(state);
    expect([...toggleAll(shown, selection)]).toEqual(after);
  });
});

describe('selection pruning', () => {
  it('drops ids no longer shown and keeps the same set when nothing goes', () => {
    const selection = new Set(['a', 'b']);
    expect(pruneSelection(selection, [record({ id: 'a' }), record({ id: 'b' }), record({ id: 'c' })])).toBe(selection);
    expect([...pruneSelection(selection, [record({ id: 'b' })])]).toEqual(['b']);
    expect([...pruneSelection(selection, [])]).toEqual([]);
  });
});

describe('batch texts', () => {
  it('counts with zh-CN grouping in the notice', () => {
    expect(batchNotice(2, 1)).toBe('批量处理完成：成功 2 个，失败 1 个。');
    expect(batchNotice(12345, 0)).toBe('批量处理完成：成功 12,345 个，失败 0 个。');
    expect(batchText('delete', 3)).toBe('确定删除选中的 3 个素材吗？会删除正式素材记录和素材库中的复制文件，不会删除你的原始素材。');
    expect(batchText('reset', 2)).toBe('确定将选中的 2 个素材改为待分析吗？下次发送给 Agent 时会重新处理。');
  });
});

describe('preview source', () => {
  afterEach(() => {
    delete (window as { __KANVO_SHELL__?: unknown }).__KANVO_SHELL__;
  });

  it('goes through the asset road, and a path it cannot encode is used as it is', () => {
    (window as { __KANVO_SHELL__?: unknown }).__KANVO_SHELL__ = { transport: 'http', assetBase: 'http://127.0.0.1:1/__asset/' };
    expect(previewSource('/lib/海边 1.mp4')).toBe('http://127.0.0.1:1/__asset/%2Flib%2F%E6%B5%B7%E8%BE%B9%201.mp4');
    const lone = '/lib/\uD800.mp4';
    expect(previewSource(lone)).toBe(lone);
  });
});
