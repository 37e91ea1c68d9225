// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SucaiLibrary } from '../../sucai/snapshot';
import {
  addResultText,
  analysisDisabled,
  clearPendingText,
  embeddingText,
  indexItemLabel,
  libraryCountsLine,
  searchQuery,
  storageSaveLabel,
} from './texts';

const library = (counts: Partial<SucaiLibrary>): SucaiLibrary => ({ id: 'l', name: '旅行', root_path: '/r', ...counts });

describe('material screen texts', () => {
  it.each([
    [{ analyzed_count: 3, embedded_count: 1 }, false, '生成索引'],
    [{ analyzed_count: 3, embedded_count: 3 }, false, '更新索引'],
    [{}, false, '更新索引'],
    [{ analyzed_count: 3 }, true, '索引处理中…'],
  ])('index item of %j (busy %s) reads %s', (counts, busy, label) => {
    expect(indexItemLabel(library(counts), busy)).toBe(label);
  });

  it.each([
    [{}, true],
    [{ pending_source_count: 2 }, false],
    [{ material_count: 1 }, false],
  ])('analysis of %j disabled: %s', (counts, disabled) => {
    expect(analysisDisabled(library(counts))).toBe(disabled);
  });

  it('groups counts and reads missing ones as 0', () => {
    expect(libraryCountsLine(library({ material_count: 12345 }))).toBe('12,345 个正式素材 / 0 个待整理');
    expect(clearPendingText(library({ pending_source_count: 1200 }))).toBe(
      '将移除“旅行”中 1,200 个待整理素材记录， 不会删除已经整理的素材，也不会删除电脑上的原始文件。',
    );
  });

  it.each([
    [{ importedCount: 2, skippedCount: 0 }, '已添加 2 个待整理素材。'],
    [{ importedCount: 1, skippedCount: 1 }, '已添加 1 个待整理素材，跳过 1 个重复或无效素材。'],
  ])('import result %j', (result, text) => {
    expect(addResultText(result)).toBe(text);
  });

  it.each([
    [true, 5, '保存中...'],
    [false, 5, '开始更换目录'],
    [false, 0, '保存目录'],
    [false, undefined, '保存目录'],
  ])('storage save button (updating %s, %s materials)', (updating, count, label) => {
    expect(storageSaveLabel(updating, count)).toBe(label);
  });

  it('embedding text follows analysed materials', () => {
    expect(embeddingText(library({ analyzed_count: 1 }))).toContain('生成智能索引');
    expect(embeddingText(library({}))).toContain('请先添加素材');
  });

  it('search query is trimmed and cut to 500 characters', () => {
    expect(searchQuery('  山  ')).toBe('山');
    expect(searchQuery(` ${'a'.repeat(600)}`)).toHaveLength(500);
  });
});
