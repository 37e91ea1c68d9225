// Everything the editor shows, derived from the held manifest (M), analysis (A) and validation (V).
import { asMessageList, asObject, asObjectList, firstList, firstText, isObject, num, text, type Obj } from './reading';

export type AudioKey = 'music' | 'sound_effects' | 'audio';
export type EffectKey = 'transitions' | 'effects' | 'video_effects' | 'stickers';
export type GroupKey = AudioKey | EffectKey;

export interface ItemGroup {
  key: GroupKey;
  title: string;
  items: Obj[];
}

export interface WarningItem {
  level: string;
  item: Obj;
}

export interface Structure {
  assets: Obj;
  tracks: Obj[];
  titlePresets: Obj[];
  highlightPresets: Obj[];
  normalPresets: Obj[];
  standaloneElements: Obj[];
  subtitlePolicy: Obj;
  audioGroups: ItemGroup[];
  effectGroups: ItemGroup[];
  resources: Obj[];
  canvas: { width: unknown; height: unknown };
  duration: unknown;
  source: string;
  instructions: string;
  displayName: string;
  schemaVersion: string;
  warnings: WarningItem[];
}

export const KIND_LABELS: Record<GroupKey, string> = {
  music: '背景音乐',
  sound_effects: '音效',
  audio: '其他音频',
  transitions: '转场',
  effects: '独立画面效果',
  video_effects: '视频特效',
  stickers: '贴纸',
};

const SOUND_TYPES = new Set(['sound', 'sound_effect', 'sfx']);

function audioType(item: Obj): string {
  return text(item.type) || text(item.kind);
}

export function audioGroups(music: Obj[], soundEffects: Obj[], audio: Obj[]): ItemGroup[] {
  const sounds = soundEffects.length
    ? { key: 'sound_effects' as const, items: soundEffects }
    : { key: 'audio' as const, items: audio.filter((item) => SOUND_TYPES.has(audioType(item))) };
  const others = audio.filter((item) => {
    const type = audioType(item);
    return type !== 'music' && !SOUND_TYPES.has(type);
  });
  return [
    { key: 'music', title: '背景音乐', items: music },
    { key: sounds.key, title: '音效', items: sounds.items },
    { key: 'audio', title: '配音与其他音频', items: others },
  ];
}

// A track or segment index as a key: numbers and numeric texts alike; empty or not a number gives
// none, so it matches nothing.
function indexKey(value: unknown): string | null {
  if (value === undefined || value === null || value === '') return null;
  const n = num(value);
  return Number.isFinite(n) ? String(n) : null;
}

function slotKey(track: unknown, segment: unknown): string | null {
  const t = indexKey(track);
  const s = indexKey(segment);
  return t === null || s === null ? null : `${t}:${s}`;
}

// Effects the draft applies to a title or subtitle segment: they travel with that text preset, so
// they are not standalone picture effects. One pass over slots and events: a large draft holds
// thousands of each.
export function textSegmentEffects(manifest: Obj): Set<string> {
  const slots = asObject(manifest.slots);
  const textSlots = new Set<string>();
  for (const slot of [...asObjectList(slots.subtitle), ...asObjectList(slots.title)]) {
    const key = slotKey(slot.track_index, slot.segment_index);
    if (key !== null) textSlots.add(key);
  }
  const refs = new Set<string>();
  for (const event of asObjectList(manifest.events)) {
    if (text(event.kind) !== 'effect') continue;
    const ref = text(event.asset_ref);
    if (!ref) continue;
    const key = slotKey(event.track_index, event.segment_index);
    if (key !== null && textSlots.has(key)) refs.add(ref);
  }
  return refs;
}

function hasPath(item: Obj): boolean {
  return ['package_path', 'packaged_path', 'original_path', 'path'].some((key) => text(item[key]) !== '');
}

function assetResources(assets: Obj): Obj[] {
  const found: Obj[] = [];
  for (const list of Object.values(assets)) {
    if (!Array.isArray(list)) continue;
    for (const item of list) if (isObject(item) && hasPath(item)) found.push(item);
  }
  return found;
}

function withLevel(items: Obj[], fallback: string): WarningItem[] {
  return items.map((item) => ({ level: text(item.level) || fallback, item }));
}

export function warningsList(catalog: Obj, analysis: Obj, validation: Obj): WarningItem[] {
  const diagnostics = asMessageList(analysis.resource_diagnostics).filter((item) => {
    const level = text(item.level);
    return Boolean(item.missing) || level === 'warning' || level === 'error';
  });
  return [
    ...withLevel(asMessageList(catalog.analysis_issues), 'warning'),
    ...withLevel(asMessageList(analysis.warnings), 'warning'),
    ...withLevel(diagnostics, 'warning'),
    ...asMessageList(validation.errors).map((item) => ({ level: 'error', item })),
    ...withLevel(asMessageList(validation.warnings), 'warning'),
  ];
}

export function deriveStructure(manifest: Obj, analysis: Obj, validation: Obj, openedName: string, slug: string): Structure {
  const assets = asObject(manifest.assets);
  const catalog = asObject(manifest.semantic_catalog);
  const list = (key: string) => firstList(assets[key], manifest[key]);
  const textEffects = textSegmentEffects(manifest);
  const effects = list('effects').filter((item) => !textEffects.has(text(item.asset_ref)));
  let resources = firstList(asObject(manifest.resource_package).resources, manifest.resources, analysis.resources);
  if (!resources.length) resources = assetResources(assets);
  const canvas = asObject(manifest.canvas);
  const source = asObject(manifest.source);
  const duration = manifest.duration_ms ?? manifest.duration_us ?? analysis.duration_us;
  return {
    assets,
    tracks: firstList(manifest.tracks, analysis.tracks),
    titlePresets: asObjectList(catalog.title_presets),
    highlightPresets: asObjectList(catalog.highlight_presets),
    normalPresets: asObjectList(catalog.normal_subtitle_presets),
    standaloneElements: asObjectList(catalog.standalone_elements),
    subtitlePolicy: asObject(catalog.subtitle_policy),
    audioGroups: audioGroups(list('music'), list('sound_effects'), list('audio')),
    effectGroups: [
      { key: 'transitions', title: '转场', items: list('transitions') },
      { key: 'effects', title: '独立画面效果', items: effects },
      { key: 'video_effects', title: '视频特效', items: list('video_effects') },
      { key: 'stickers', title: '贴纸', items: list('stickers') },
    ],
    resources,
    canvas: { width: canvas.width, height: canvas.height },
    duration,
    source: firstText(source.draft_content, source.kind),
    instructions: text(asObject(manifest.ai_usage).instructions),
    displayName: firstText(manifest.display_name, manifest.name, openedName, slug),
    schemaVersion: text(manifest.schema_version),
    warnings: warningsList(catalog, analysis, validation),
  };
}

export function groupCount(groups: ItemGroup[]): number {
  return groups.reduce((sum, group) => sum + group.items.length, 0);
}

// The new manifest after an edit of the note. Only the top level and `ai_usage` are new objects;
// every other member is shared, which no reader can tell from a deep copy since nothing mutates a
// held manifest, and it keeps typing fast on manifests of tens of megabytes.
export function withInstructions(manifest: Obj, instructions: string): Obj {
  return { ...manifest, ai_usage: { ...asObject(manifest.ai_usage), instructions, priority: 'user' } };
}

function findingText(item: Obj, fallback: string): string {
  return firstText(item.message, item.detail, item.code) || fallback;
}

// The check's findings: errors first, then warnings.
export function findings(validation: Obj): string[] {
  return [
    ...asMessageList(validation.errors).map((item) => findingText(item, '校验错误')),
    ...asMessageList(validation.warnings).map((item) => findingText(item, '校验警告')),
  ];
}

export function checkNotice(found: string[]): string {
  return found.length ? `检查完成：发现 ${found.length} 项需要关注。` : '检查通过，未发现问题。';
}

export const PROMPT_PLACEHOLDER_DIR = '<模板目录>';

export function analysisPrompt(templateDir: string, manifestPath: string): string {
  const dir = templateDir || PROMPT_PLACEHOLDER_DIR;
  const manifestFile = manifestPath || `${dir}\\draft_template_manifest.json`;
  return [
    '请完善本地 AI 剪辑草稿模板的分析结果。',
    '',
    `模板目录：${dir}`,
    `模板清单：${manifestFile}`,
    '',
    '请读取模板目录中的原始 draft_content.json、draft_template_analysis.json、draft_template_manifest.json 和 *.template.json。不要修改原始剪映草稿。',
    '',
    '任务：',
    '1. 检查代码自动识别的标准字幕、视频标题、重点文字、固定贴片、BGM、音效、贴纸、特效及组合关系。',
    '2. 优先处理 text_role 为空或 classification_confidence=unknown 的文字元素；高置信度结果没有明确证据时不要覆盖。',
    '3. text_role 只能填写 title、emphasis、fixed_overlay；分别表示视频标题、重点文字、固定贴片。',
    '4. duration_policy 只能填写 original、full_timeline、bound_subtitle。覆盖原草稿全程的标题或固定贴片使用 full_timeline；普通片头标题使用 original；重点文字使用 bound_subtitle。',
    '5. max_chars 是硬上限：中文和全角字符按 1，英文、数字、半角标点按 0.5，空白不计。不得填写建议最小字数。',
    '6. 可完善 display_name、usage_note、text_role、duration_policy、classification_reason，并将你确认的项目设为 classification_source=agent。',
    '7. 保留 asset_ref、event_ref、资源路径和所有剪映内部参数，不得重新生成或删除底层资源。',
    '8. 直接更新 draft_template_manifest.json；如涉及模板整体使用规则，同步更新 *.template.json 的 ai_usage。完成后说明修改了哪些待判断项目。',
  ].join('\n');
}
