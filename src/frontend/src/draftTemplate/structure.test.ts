// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asMessageList, asObject, asObjectList, durationText, firstList, memberText } from './reading';
import { analysisPrompt, deriveStructure, findings, checkNotice, textSegmentEffects, withInstructions } from './structure';

describe('reading rules', () => {
  it.each([
    ['an object', { a: 1 }, { a: 1 }],
    ['JSON text of an object', '{"a":1}', { a: 1 }],
    ['JSON text of a list', '[1]', {}],
    ['broken JSON text', '{a', {}],
    ['a list', [{ a: 1 }], {}],
    ['null', null, {}],
    ['a number', 3, {}],
  ])('as object: %s', (_name, value, expected) => {
    expect(asObject(value)).toEqual(expected);
  });

  it('reads lists of objects, of messages and the first list', () => {
    expect(asObjectList([{ a: 1 }, 2, 'x', null, [3], { b: 2 }])).toEqual([{ a: 1 }, { b: 2 }]);
    expect(asObjectList({ a: 1 })).toEqual([]);
    expect(asMessageList([{ code: 'c' }, 'missing', 4])).toEqual([{ code: 'c' }, { message: 'missing' }, { message: '4' }]);
    expect(asMessageList('x')).toEqual([]);
    expect(firstList(undefined, { a: 1 }, [1, { b: 2 }], [{ c: 3 }])).toEqual([{ b: 2 }]);
    expect(firstList(undefined, 'x')).toEqual([]);
  });
});

describe('duration text', () => {
  it.each([
    [15_000_000, '15秒'],
    [8_500, '8.5秒'],
    [90_000, '1分30秒'],
    [100_001, '0.1秒'],
    [100_000, '1分40秒'],
    [12_345, '12秒'],
    [61_600_000, '1分2秒'],
    [undefined, '—'],
    [null, '—'],
    ['abc', '—'],
    [Infinity, '—'],
  ])('%s reads %s', (value, expected) => {
    expect(durationText(value)).toBe(expected);
  });
});

describe('member text', () => {
  it.each([
    ['display name first', { display_name: '大标题', sample_text: '样例' }, '大标题'],
    ['sample text when no name', { sample_text: '  样例  ' }, '样例'],
    ['empty', { display_name: '   ' }, '可替换文字'],
    ['JSON with a two-line text', { sample_text: JSON.stringify({ text: '第一行 \n  第二行' }) }, '第一行 / 第二行'],
    ['JSON without text keeps the raw text', { sample_text: '{"styles":[]}' }, '{"styles":[]}'],
    ['JSON with an empty text keeps the raw text', { sample_text: '{"text":""}' }, '{"text":""}'],
    ['broken JSON', { sample_text: '{"text":' }, '可替换文字'],
    ['line breaks in plain text', { display_name: 'a\r\nb\nc' }, 'a / b / c'],
  ])('%s', (_name, member, expected) => {
    expect(memberText(member)).toBe(expected);
  });
});

const names = (items: Record<string, unknown>[]) => items.map((item) => item.name);

describe('audio groups', () => {
  it('without sound-effect lists, sfx items form the sound group and voice the other audio', () => {
    const s = deriveStructure(
      { assets: { audio: [{ name: 'ding', type: 'sfx' }, { name: 'talk', type: 'voice' }, { name: 'bgm', type: 'music' }, { name: 'pop', kind: 'sound' }] } },
      {}, {}, '', 'slug',
    );
    expect(s.audioGroups.map((group) => [group.key, group.title, names(group.items)])).toEqual([
      ['music', '背景音乐', []],
      ['audio', '音效', ['ding', 'pop']],
      ['audio', '配音与其他音频', ['talk']],
    ]);
  });

  it('a sound-effect list takes the sound group; manifest lists stand in for missing asset lists', () => {
    const s = deriveStructure(
      { assets: { sound_effects: [{ name: 'whoosh' }] }, music: [{ name: 'song' }], audio: [{ name: 'ding', type: 'sfx' }] },
      {}, {}, '', 'slug',
    );
    expect(s.audioGroups.map((group) => [group.key, names(group.items)])).toEqual([
      ['music', ['song']],
      ['sound_effects', ['whoosh']],
      ['audio', []],
    ]);
  });
});

describe('effect groups', () => {
  const manifest = {
    assets: {
      effects: [{ name: 'title glow', asset_ref: 'e1' }, { name: 'free flash', asset_ref: 'e2' }, { name: 'no event', asset_ref: 'e3' }],
      transitions: [{ name: 'wipe', asset_ref: 'e1' }],
      stickers: [{ name: 'star' }],
    },
    slots: { title: [{ track_index: 2, segment_index: 0 }], subtitle: [{ track_index: 3 }] },
    events: [
      { kind: 'effect', track_index: '2', segment_index: 0, asset_ref: 'e1' },
      { kind: 'effect', track_index: 3, asset_ref: 'e2' },
      { kind: 'transition', track_index: 2, segment_index: 0, asset_ref: 'e3' },
    ],
  };

  it('an effect on a title slot leaves only the standalone effects', () => {
    const s = deriveStructure(manifest, {}, {}, '', 'slug');
    expect(s.effectGroups.map((group) => [group.key, group.title, names(group.items)])).toEqual([
      ['transitions', '转场', ['wipe']],
      ['effects', '独立画面效果', ['free flash', 'no event']],
      ['video_effects', '视频特效', []],
      ['stickers', '贴纸', ['star']],
    ]);
  });

  // Which effect events sit on a text slot: indices match as numbers, an empty or missing index
  // matches nothing.
  it.each([
    ['number and numeric text', { track_index: 2, segment_index: '0' }, { track_index: '2', segment_index: 0 }, true],
    ['padded numeric text', { track_index: 2, segment_index: 1 }, { track_index: ' 2 ', segment_index: '1' }, true],
    ['other segment', { track_index: 2, segment_index: 1 }, { track_index: 2, segment_index: 0 }, false],
    ['slot without segment', { track_index: 3 }, { track_index: 3 }, false],
    ['empty index on both', { track_index: '', segment_index: 0 }, { track_index: '', segment_index: 0 }, false],
    ['index not a number', { track_index: 'a', segment_index: 0 }, { track_index: 'a', segment_index: 0 }, false],
  ])('text segment effects: %s', (_, slot, event, matched) => {
    const found = textSegmentEffects({ slots: { subtitle: [slot] }, events: [{ kind: 'effect', asset_ref: 'x', ...event }] });
    expect(found.has('x')).toBe(matched);
  });
});

describe('derived values', () => {
  it('reads resources, canvas, duration, source, AI usage and the name with their fallbacks', () => {
    const s = deriveStructure(
      {
        assets: { music: [{ name: 'm', package_path: 'r/m.mp3' }, { name: 'n' }], stickers: [{ original_path: '/s.png' }] },
        canvas: { width: 1080 },
        duration_us: 5_000_000,
        source: { kind: 'jianying' },
        ai_usage: '{"instructions":"电商"}',
        name: '开箱',
        schema_version: 2,
      },
      { duration_us: 1, tracks: [{ type: 'video' }] },
      {}, '打开时的名字', 'unbox',
    );
    expect(s.resources).toHaveLength(2);
    expect(s.canvas).toEqual({ width: 1080, height: undefined });
    expect(s.duration).toBe(5_000_000);
    expect(s.tracks).toEqual([{ type: 'video' }]);
    expect(s.source).toBe('jianying');
    expect(s.instructions).toBe('电商');
    expect(s.displayName).toBe('开箱');
    expect(s.schemaVersion).toBe('2');

    const packaged = deriveStructure({ resource_package: { resources: [{ path: 'a' }] }, resources: [{}, {}] }, {}, {}, '', 'unbox');
    expect(packaged.resources).toEqual([{ path: 'a' }]);
    expect(deriveStructure({}, { duration_us: 7 }, {}, '', 'unbox').duration).toBe(7);
    expect(deriveStructure({ duration_ms: 9, duration_us: 7 }, {}, {}, '', 'unbox').duration).toBe(9);
    expect(deriveStructure({}, {}, {}, '打开时的名字', 'unbox').displayName).toBe('打开时的名字');
    expect(deriveStructure({}, {}, {}, '', 'unbox').displayName).toBe('unbox');
  });

  it('lists warnings in order with their levels', () => {
    const s = deriveStructure(
      { semantic_catalog: { analysis_issues: ['issue', { message: 'issue2', level: 'error' }] } },
      {
        warnings: [{ code: 'w' }],
        resource_diagnostics: [
          { code: 'ok', level: 'info' },
          { code: 'gone', missing: true },
          { code: 'bad', level: 'error' },
          { code: 'warn', level: 'warning' },
        ],
      },
      { errors: ['slug differs'], warnings: [{ message: 'v', level: 'info' }, 'plain'] },
      '', 'slug',
    );
    expect(s.warnings.map(({ level, item }) => [level, item.message ?? item.code])).toEqual([
      ['warning', 'issue'],
      ['error', 'issue2'],
      ['warning', 'w'],
      ['warning', 'gone'],
      ['error', 'bad'],
      ['warning', 'warn'],
      ['error', 'slug differs'],
      ['info', 'v'],
      ['warning', 'plain'],
    ]);
  });
});

describe('check findings', () => {
  it.each([
    ['none', {}, [], '检查通过，未发现问题。'],
    [
      'errors before warnings, each with its fallbacks',
      { errors: ['e text', { detail: 'd' }, { code: 'c' }, {}], warnings: [{ message: 'w' }, {}] },
      ['e text', 'd', 'c', '校验错误', 'w', '校验警告'],
      '检查完成：发现 6 项需要关注。',
    ],
  ])('%s', (_name, validation, expected, notice) => {
    expect(findings(validation)).toEqual(expected);
    expect(checkNotice(findings(validation))).toBe(notice);
  });
});

describe('note edit', () => {
  it('keeps the other AI usage keys, sets the priority and leaves the earlier manifest as it was', () => {
    const tracks = [{ type: 'text' }];
    const before = { template_slug: 's', tracks, ai_usage: { instructions: 'old', priority: 'auto', scope: 'all' } };
    const snapshot = JSON.stringify(before);
    const after = withInstructions(before, '新的说明');
    expect(after).toEqual({ template_slug: 's', tracks, ai_usage: { instructions: '新的说明', priority: 'user', scope: 'all' } });
    expect(JSON.stringify(before)).toBe(snapshot);
    expect(after).not.toBe(before);
    expect(withInstructions({}, 'x').ai_usage).toEqual({ instructions: 'x', priority: 'user' });
  });
});

describe('analysis prompt', () => {
  const TASKS =
    '请读取模板目录中的原始 draft_content.json、draft_template_analysis.json、draft_template_manifest.json 和 *.template.json。不要修改原始剪映草稿。\n' +
    '\n' +
    '任务：\n' +
    '1. 检查代码自动识别的标准字幕、视频标题、重点文字、固定贴片、BGM、音效、贴纸、特效及组合关系。\n' +
    '2. 优先处理 text_role 为空或 classification_confidence=unknown 的文字元素；高置信度结果没有明确证据时不要覆盖。\n' +
    '3. text_role 只能填写 title、emphasis、fixed_overlay；分别表示视频标题、重点文字、固定贴片。\n' +
    '4. duration_policy 只能填写 original、full_timeline、bound_subtitle。覆盖原草稿全程的标题或固定贴片使用 full_timeline；普通片头标题使用 original；重点文字使用 bound_subtitle。\n' +
    '5. max_chars 是硬上限：中文和全角字符按 1，英文、数字、半角标点按 0.5，空白不计。不得填写建议最小字数。\n' +
    '6. 可完善 display_name、usage_note、text_role、duration_policy、classification_reason，并将你确认的项目设为 classification_source=agent。\n' +
    '7. 保留 asset_ref、event_ref、资源路径和所有剪映内部参数，不得重新生成或删除底层资源。\n' +
    '8. 直接更新 draft_template_manifest.json；如涉及模板整体使用规则，同步更新 *.template.json 的 ai_usage。完成后说明修改了哪些待判断项目。';

  it.each([
    ['loaded', '/d/opening', '/d/opening/draft_template_manifest.json', '/d/opening', '/d/opening/draft_template_manifest.json'],
    ['not loaded: the placeholder folder joined with a backslash', '', '', '<模板目录>', '<模板目录>\\draft_template_manifest.json'],
  ])('%s', (_name, dir, manifestPath, shownDir, shownManifest) => {
    expect(analysisPrompt(dir, manifestPath)).toBe(
      '请完善本地 AI 剪辑草稿模板的分析结果。\n' + '\n' + `模板目录：${shownDir}\n` + `模板清单：${shownManifest}\n` + '\n' + TASKS,
    );
  });
});
