// What a preset list shows: the source list of the screen and tab, the category, topic, tag and
// search filters, the four sorts, the tags and topics the filter drawer offers, and the counts.
import type { PresetFilterOptions } from '../../service/endpoints';
import { favoriteItems, type FavoriteIndex } from './favorites';
import { HIDDEN_TAGS, isObject, textList, type PresetRecord } from './presetRecord';

export type PresetView = 'online' | 'favorites' | 'local';

export interface Topic {
  id: string;
  name: string;
  groupName: string;
  tags: string[];
}

export interface ListInputs {
  view: PresetView;
  catalogue: readonly PresetRecord[];
  builtins: readonly PresetRecord[];
  locals: readonly PresetRecord[];
  favorites: FavoriteIndex;
  filter: string;
  sort: string;
  query: string;
  topics: readonly string[];
  tags: readonly string[];
  topicList: readonly Topic[];
}

const collator = new Intl.Collator('zh-Hans', { numeric: true });
export const compareNames = (a: string, b: string): number => collator.compare(a, b);

export function normalizeTopics(options: PresetFilterOptions | null): Topic[] {
  const topics: Topic[] = [];
  for (const topic of Array.isArray(options?.topics) ? options.topics : []) {
    if (!isObject(topic)) continue;
    const id = typeof topic.id === 'number' || typeof topic.id === 'string' ? String(topic.id) : '';
    if (!id) continue;
    topics.push({
      id,
      name: typeof topic.name === 'string' ? topic.name : id,
      groupName: typeof topic.group_name === 'string' ? topic.group_name : '',
      tags: textList(topic.tags),
    });
  }
  return topics;
}

export function sourceList(inputs: Pick<ListInputs, 'view' | 'catalogue' | 'builtins' | 'locals' | 'favorites'>): PresetRecord[] {
  if (inputs.view === 'local') return inputs.locals.filter((item) => item.source === 'local');
  if (inputs.view === 'favorites') return favoriteItems(inputs.favorites, [...inputs.catalogue, ...inputs.builtins, ...inputs.locals]);
  return [...inputs.catalogue, ...inputs.builtins].filter((item) => item.source !== 'local');
}

function byName(a: PresetRecord, b: PresetRecord): number {
  return compareNames(a.name, b.name);
}

export function sortPresets(items: PresetRecord[], sort: string): PresetRecord[] {
  if (sort === '最新上线') return items.sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0) || byName(a, b));
  if (sort === '热门下载')
    return items.sort((a, b) => (b.downloadCount ?? 0) - (a.downloadCount ?? 0) || (b.updatedAt ?? 0) - (a.updatedAt ?? 0) || byName(a, b));
  if (sort === '按名称') return items.sort(byName);
  return items;
}

export function wantedTags(topics: readonly string[], tags: readonly string[], topicList: readonly Topic[]): Set<string> {
  const wanted = new Set(tags);
  for (const topic of topicList) if (topics.includes(topic.id)) for (const tag of topic.tags) wanted.add(tag);
  return wanted;
}

export function visiblePresets(inputs: ListInputs): PresetRecord[] {
  let items = sourceList(inputs);
  if (inputs.view === 'online') {
    if (inputs.filter === '默认') items = items.filter((item) => item.source === 'builtin');
    else if (inputs.filter === 'AI剪辑') items = items.filter((item) => item.source === 'online' && item.aiEditingReady);
  }
  const wanted = wantedTags(inputs.topics, inputs.tags, inputs.topicList);
  if (wanted.size) items = items.filter((item) => item.filterTags.some((tag) => wanted.has(tag)));
  const query = inputs.query.trim().toLowerCase();
  if (query) items = items.filter((item) => [item.name, item.category, item.folderName, ...item.filterTags].join(' ').toLowerCase().includes(query));
  return sortPresets(items, inputs.sort);
}

function sortedTags(tags: Iterable<string>): string[] {
  return [...new Set([...tags].filter((tag) => !HIDDEN_TAGS.has(tag)))].sort(compareNames);
}

// The drawer's topics and tags: the filter options' on the online tab once they loaded, else the
// tags of what the list holds.
export function offeredFilters(
  view: PresetView,
  options: PresetFilterOptions | null,
  builtins: readonly PresetRecord[],
  source: readonly PresetRecord[],
  selectedTags: readonly string[],
): { topics: Topic[]; tags: string[] } {
  if (view === 'online' && options) {
    const tags = [...textList(options.tags), ...builtins.flatMap((item) => item.filterTags)];
    return { topics: normalizeTopics(options), tags: [...new Set([...sortedTags(tags), ...selectedTags])].sort(compareNames) };
  }
  return { topics: [], tags: sortedTags(source.flatMap((item) => item.filterTags)) };
}

export function topicGroups(topics: readonly Topic[]): { name: string; topics: Topic[] }[] {
  const groups = new Map<string, Topic[]>();
  for (const topic of topics) {
    const name = topic.groupName || '专题';
    const group = groups.get(name);
    if (group) group.push(topic);
    else groups.set(name, [topic]);
  }
  return [...groups].map(([name, members]) => ({ name, topics: members }));
}

// A chip of a group replaces whatever topic of that group the draft held; "全部" (null) clears it.
export function pickTopic(draft: readonly string[], group: readonly Topic[], topicId: string | null): string[] {
  const members = new Set(group.map((topic) => topic.id));
  const next = draft.filter((id) => !members.has(id));
  if (topicId !== null) next.push(topicId);
  return next;
}

export function toggleTag(draft: readonly string[], tag: string): string[] {
  return draft.includes(tag) ? draft.filter((item) => item !== tag) : [...draft, tag];
}

export function countText(view: PresetView, filter: string, visible: number, catalogueTotal: number | undefined, catalogueCount: number): string {
  if (view === 'favorites') return `收藏 ${visible} 个`;
  if (view === 'local') return `本地 ${visible} 个`;
  if (filter === '默认') return `默认 ${visible} 个`;
  return `筛选 ${catalogueTotal ?? catalogueCount} 个`;
}
