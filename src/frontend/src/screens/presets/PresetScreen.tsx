// The two preset screens: `discover` (the online catalogue with the built-ins, and the favourites
// tab) and `local`. Toolbar, filter drawer, gallery, "加载更多" and the empty and loading texts.
import { useEffect, useMemo, useState } from 'react';
import { useFrame } from '../../app/frameContext';
import { useSharedCards } from '../templates/templateStore';
import { FILTERS, SORTS } from './catalogue';
import { favoriteKeys } from './favorites';
import { offeredFilters, pickTopic, toggleTag, topicGroups, type Topic } from './filters';
import { installedPresetKeys, isInstalled } from './presetRecord';
import { PresetCard } from './PresetCard';
import { presetLibrary, usePresetState } from './instance';
import { useMeasuredWindow } from '../../ui/useListWindow';
import '../templates/templates.css';
import './presets.css';

type Screen = 'discover' | 'local';

function FilterDrawer({ groups, tags, topics, selectedTags, onClose }: {
  groups: { name: string; topics: Topic[] }[];
  tags: string[];
  topics: string[];
  selectedTags: string[];
  onClose(): void;
}) {
  const [draftTopics, setDraftTopics] = useState(topics);
  const [draftTags, setDraftTags] = useState(selectedTags);
  return (
    <div className="preset-drawer-backdrop" onClick={onClose}>
      <aside className="preset-drawer" role="dialog" aria-label="筛选" onClick={(event) => event.stopPropagation()}>
        <header className="preset-drawer-head">
          <strong>筛选</strong>
          <button type="button" className="preset-drawer-close" aria-label="关闭筛选" onClick={onClose}>×</button>
        </header>
        <div className="preset-drawer-body">
          {groups.map((group) => {
            const none = !group.topics.some((topic) => draftTopics.includes(topic.id));
            return (
              <section key={group.name} className="preset-drawer-section">
                <h4>{group.name}</h4>
                <div className="preset-chips">
                  <button type="button" className={`preset-chip${none ? ' active' : ''}`} aria-pressed={none} onClick={() => setDraftTopics(pickTopic(draftTopics, group.topics, null))}>全部</button>
                  {group.topics.map((topic) => {
                    const active = draftTopics.includes(topic.id);
                    return (
                      <button key={topic.id} type="button" className={`preset-chip${active ? ' active' : ''}`} aria-pressed={active} onClick={() => setDraftTopics(pickTopic(draftTopics, group.topics, topic.id))}>
                        {topic.name}
                      </button>
                    );
                  })}
                </div>
              </section>
            );
          })}
          <section className="preset-drawer-section">
            <h4>标签</h4>
            {tags.length ? (
              <div className="preset-chips">
                {tags.map((tag) => {
                  const active = draftTags.includes(tag);
                  return (
                    <button key={tag} type="button" className={`preset-chip${active ? ' active' : ''}`} aria-pressed={active} onClick={() => setDraftTags(toggleTag(draftTags, tag))}>
                      {tag}
                    </button>
                  );
                })}
              </div>
            ) : (
              <p className="preset-muted">暂无标签</p>
            )}
          </section>
        </div>
        <footer className="preset-drawer-foot">
          <button type="button" className="button" onClick={() => { setDraftTopics([]); setDraftTags([]); }}>重置</button>
          <button type="button" className="button primary" onClick={() => { presetLibrary.select({ topics: draftTopics, tags: draftTags }); onClose(); }}>确定</button>
        </footer>
      </aside>
    </div>
  );
}

function PresetScreen({ screen }: { screen: Screen }) {
  const frame = useFrame();
  const state = usePresetState();
  const shared = useSharedCards();
  const [drawer, setDrawer] = useState(false);
  const query = frame.search.applied;

  useEffect(() => {
    presetLibrary.setScreen(screen, query);
  }, [screen, query]);
  useEffect(() => () => presetLibrary.setScreen('other', presetLibrary.state().query), []);

  const view = screen === 'local' ? 'local' : state.discoverPresetTab === 'favorites' ? 'favorites' : 'online';
  // Everything the list depends on is in the state object, so one memo per state change.
  const visible = useMemo(() => presetLibrary.visiblePresets(), [state, screen]);
  const favorites = useMemo(() => favoriteKeys(state.favorites), [state.favorites]);
  const locals = state.localScan.presets;
  const installedKeys = useMemo(() => installedPresetKeys(locals), [locals]);
  const offered = useMemo(
    () => offeredFilters(view, state.filterOptions, state.builtinScan.presets, presetLibrary.sourceList(), state.tags),
    [view, state.filterOptions, state.builtinScan, state.catalogue, state.localScan, state.favorites, state.tags],
  );
  const gateBusy = shared.busyText !== '';
  const onlineLoading = view === 'online' && state.remotePresetsLoading;
  const filterActive = drawer || state.topics.length > 0 || state.tags.length > 0;
  // Only the rows in and near view are drawn: a list of thousands costs what a screenful does.
  const keys = useMemo(() => visible.map((record) => record.key), [visible]);
  const gallery = useMeasuredWindow(keys);

  return (
    <div className="screen-page preset-screen" data-view={view}>
      <div className="tpl-toolbar">
        {screen === 'discover' && (
          <div className="tpl-tabs" role="tablist" aria-label="在线预设页面">
            {([['online', '在线预设'], ['favorites', '我的收藏']] as const).map(([tab, label]) => (
              <button key={tab} type="button" role="tab" aria-selected={state.discoverPresetTab === tab}
                className={`tpl-tab${state.discoverPresetTab === tab ? ' is-active' : ''}`}
                onClick={() => { setDrawer(false); presetLibrary.select({ discoverPresetTab: tab }); }}>
                {label}
              </button>
            ))}
          </div>
        )}
        <div className="tpl-tools preset-tools">
          {view === 'online' && (
            <select className="tpl-select" aria-label="分类" value={state.filter} onChange={(event) => presetLibrary.select({ filter: event.target.value })}>
              {FILTERS.map((filter) => <option key={filter} value={filter}>{filter}</option>)}
            </select>
          )}
          <select className="tpl-select" aria-label="排序" value={state.sort} onChange={(event) => presetLibrary.select({ sort: event.target.value })}>
            {SORTS.map((sort) => <option key={sort} value={sort}>{sort}</option>)}
          </select>
          <span className="preset-count">{presetLibrary.countText(visible.length)}</span>
          {view !== 'favorites' && (
            <button type="button" className={`tpl-tool${filterActive ? ' is-active' : ''}`} title="筛选" aria-pressed={filterActive} onClick={() => setDrawer(true)}>
              筛选
            </button>
          )}
          {view !== 'favorites' && (
            <button type="button" className="tpl-tool tpl-refresh" title={view === 'local' ? '刷新本地预设' : '刷新状态'} aria-label={view === 'local' ? '刷新本地预设' : '刷新状态'}
              onClick={() => void presetLibrary.refresh()}>
              <span aria-hidden="true">↻</span>
            </button>
          )}
        </div>
      </div>

      {onlineLoading && (
        <div className="tpl-loading preset-loading" role="status"><span className="preset-spinner" aria-hidden="true" />正在筛选预设...</div>
      )}

      <div className="tpl-grid" key={view} ref={gallery.gridRef} data-total={visible.length}
        style={{ paddingTop: gallery.padTop, paddingBottom: gallery.padBottom }}>
        {visible.slice(gallery.first, gallery.last).map((record) => (
          <PresetCard
            key={record.key}
            record={record}
            favorite={favorites.has(record.key)}
            installed={isInstalled(record, state.installPaths, locals, installedKeys)}
            installing={shared.installingKey === record.key}
            gateBusy={gateBusy}
            playing={shared.inlinePreviewKey === record.key}
          />
        ))}
      </div>

      {presetLibrary.hasMoreRemotePresets() && !state.remotePresetsLoading && (
        <div className="preset-more">
          <button type="button" className="button" disabled={state.remotePresetsLoadingMore} onClick={() => void presetLibrary.loadMoreRemotePresets()}>
            {state.remotePresetsLoadingMore ? '加载中' : '加载更多'}
          </button>
        </div>
      )}

      {visible.length === 0 && !state.loading && !onlineLoading && <p className="tpl-empty">暂无预设，换个筛选或重新扫描试试。</p>}

      {drawer && view !== 'favorites' && (
        <FilterDrawer
          groups={view === 'online' ? topicGroups(offered.topics) : []}
          tags={offered.tags}
          topics={state.topics}
          selectedTags={state.tags}
          onClose={() => setDrawer(false)}
        />
      )}
    </div>
  );
}

export function DiscoverScreen() {
  return <PresetScreen screen="discover" />;
}

export function LocalScreen() {
  return <PresetScreen screen="local" />;
}
