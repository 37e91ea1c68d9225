// The draft-template editor: a read-only view of what the backend recognised in a local video
// template's draft, with the template's AI usage note as the one editable field.
import { memo, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { copyText } from '../shared/clipboard';
import type { DraftTemplateEditorProps } from '../screens/templates/templateStore';
import { DraftTemplateEditor, TEXTS, type EditorState, type EditorTab } from './editorState';
import { asObject, durationText, firstText, memberText, num, positive, text, type Obj } from './reading';
import { KIND_LABELS, deriveStructure, groupCount, type ItemGroup, type Structure, type WarningItem } from './structure';
import './draftTemplate.css';

const TABS: [EditorTab, string][] = [
  ['overview', '概览'],
  ['text', '文字与字幕'],
  ['audio', '音频'],
  ['effects', '转场与特效'],
  ['warnings', '分析警告'],
];
const EMPTY = '没有解析到相关内容。';

function makeEditor(slug: string): DraftTemplateEditor {
  return new DraftTemplateEditor(slug, {
    invoke: (name, args) => invoke(name, args),
    // The web view's own dialog: the shell answers it natively, the page needs nothing of its own.
    confirm: (question) => window.confirm(question),
    copy: copyText,
  });
}

function Loading() {
  return (
    <div className="screen-page dte-loading" role="status">
      <span className="dte-spinner" aria-hidden="true" />
      <span>{TEXTS.loading}</span>
    </div>
  );
}

// One editor per opening: a new one (and a fresh load) each time the view is mounted, and a closed
// one drops the answers still on their way.
export function DraftTemplateEditorView(props: DraftTemplateEditorProps) {
  const [editor, setEditor] = useState<DraftTemplateEditor | null>(null);
  useEffect(() => {
    const next = makeEditor(props.slug);
    setEditor(next);
    void next.load();
    return () => next.close();
  }, [props.slug]);
  if (!editor || editor.slug !== props.slug) return <Loading />;
  return <EditorBody editor={editor} {...props} />;
}

function EditorBody({ editor, slug, name, onBack }: DraftTemplateEditorProps & { editor: DraftTemplateEditor }) {
  const state = useSyncExternalStore(editor.subscribe, editor.get);
  const structure = useMemo(
    () => deriveStructure(state.base, state.analysis, state.validation, name, slug),
    [state.base, state.analysis, state.validation, name, slug],
  );

  if (state.loading) return <Loading />;

  const instructions = text(asObject(state.manifest.ai_usage).instructions);
  const back = () => {
    if (editor.mayLeave()) onBack();
  };
  return (
    <div className="screen-page">
      <Header editor={editor} state={state} displayName={structure.displayName} slug={slug} onBack={back} />
      <div className="dte-tabs" role="tablist" aria-label="草稿模板结构">
        {TABS.map(([tab, label]) => (
          <button key={tab} type="button" role="tab" aria-selected={state.tab === tab}
            className={`dte-tab${state.tab === tab ? ' is-active' : ''}`} onClick={() => editor.setTab(tab)}>
            {label}
            {tab === 'warnings' && structure.warnings.length > 0 && <span className="dte-count">{structure.warnings.length}</span>}
          </button>
        ))}
      </div>
      {(state.error || state.notice) && (
        <div className={`dte-message${state.error ? ' is-error' : ''}`} role={state.error ? 'alert' : 'status'}>
          {state.error || state.notice}
        </div>
      )}
      <div className="dte-body" role="tabpanel">
        {state.tab === 'overview' && (
          <Overview structure={structure} state={state} instructions={instructions}
            onEdit={(value) => editor.editInstructions(value)} />
        )}
        {state.tab === 'text' && <TextTab structure={structure} />}
        {state.tab === 'audio' && (
          <ItemsTab title="音频" intro="运行时使用模板内打包资源；原始路径只作为分析证据。" groups={structure.audioGroups} />
        )}
        {state.tab === 'effects' && (
          <ItemsTab title="转场与特效" intro="转场、音效等通过语义锚点跟随镜头或模板事件。未知效果会保留原始引用。" groups={structure.effectGroups} />
        )}
        {state.tab === 'warnings' && <WarningsTab warnings={structure.warnings} />}
      </div>
    </div>
  );
}

function Header(props: { editor: DraftTemplateEditor; state: EditorState; displayName: string; slug: string; onBack(): void }) {
  const { editor, state, displayName, slug, onBack } = props;
  const busy = state.busy !== '';
  return (
    <div className="dte-header">
      <button type="button" className="button" onClick={onBack}>返回</button>
      <div className="dte-title">
        <h2 title={displayName}>{displayName}</h2>
        {slug !== displayName && <span className="dte-slug">{slug}</span>}
        {state.unsaved && <span className="dte-unsaved">未保存</span>}
      </div>
      <div className="dte-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void editor.copyPrompt()}>提示词</button>
        <button type="button" className="button" disabled={busy} onClick={() => void editor.analyze()}>
          <span aria-hidden="true" className={`dte-icon${state.busy === 'analyze' ? ' is-turning' : ''}`}>↻</span>分析
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void editor.validate()}>检查</button>
        <button type="button" className="button primary" disabled={!state.unsaved || busy} onClick={() => void editor.save()}>
          {state.busy === 'save' ? '保存中' : '保存'}
        </button>
      </div>
    </div>
  );
}

function Section({ title, intro, children }: { title: string; intro: string; children: ReactNode }) {
  return (
    <section className="dte-section">
      <h3>{title}</h3>
      <p className="dte-intro">{intro}</p>
      {children}
    </section>
  );
}

function sizeText(value: unknown): string {
  const n = num(value);
  return Number.isFinite(n) ? String(n) : '—';
}

const SummaryCards = memo(function SummaryCards({ structure: s }: { structure: Structure }) {
  const cards: [string, string][] = [
    ['画布', `${sizeText(s.canvas.width)} × ${sizeText(s.canvas.height)}`],
    ['时长', durationText(s.duration)],
    ['轨道', `${s.tracks.length} 条`],
    ['标题预设', `${s.titlePresets.length} 组`],
    ['重点预设', `${s.highlightPresets.length} 组`],
    ['普通字幕', `${s.normalPresets.length} 种`],
    ['音频元素', `${groupCount(s.audioGroups)} 个`],
    ['转场与效果', `${groupCount(s.effectGroups)} 个`],
    ['独立元素', `${s.standaloneElements.length} 个`],
    ['资源文件', `${s.resources.length} 个`],
  ];
  return (
    <div className="dte-summary">
      {cards.map(([label, value]) => (
        <div key={label} className="dte-summary-card" data-label={label}>
          <span className="dte-label">{label}</span>
          <strong>{value}</strong>
        </div>
      ))}
    </div>
  );
});

function Overview(props: { structure: Structure; state: EditorState; instructions: string; onEdit(value: string): void }) {
  const { structure: s, state, instructions, onEdit } = props;
  const details: [string, string][] = [
    ['模板目录', state.templateDir || '—'],
    ['清单文件', state.manifestPath || '尚未生成'],
    ['草稿来源', s.source || '—'],
    ['结构版本', s.schemaVersion || '—'],
  ];
  return (
    <Section title="模板概览" intro="这里展示解析后的草稿结构；原始草稿不会被直接修改。">
      <SummaryCards structure={s} />
      <div className="dte-usage">
        <label htmlFor="dte-usage-note" className="dte-label">AI 模板使用说明</label>
        <textarea id="dte-usage-note" rows={5} value={instructions}
          placeholder="选填。说明本模板适合的行业、字幕、文字模板、音效和 BGM 应如何使用；留空时不向 Agent 添加额外行业限制。"
          onChange={(event) => onEdit(event.target.value)} />
        <div className="dte-row">
          <span className="dte-label">重点字幕来源</span>
          <span>{s.highlightPresets.length ? '仅使用当前模板的重点预设' : '当前模板没有重点预设'}</span>
        </div>
        <p className="dte-hint">这段文字会优先提供给 Agent。可以修改或清空，使模板适用于其他行业。</p>
      </div>
      <dl className="dte-details">
        {details.map(([label, value]) => (
          <div key={label} className="dte-row">
            <dt className="dte-label">{label}</dt>
            <dd title={value}>{value}</dd>
          </div>
        ))}
      </dl>
    </Section>
  );
}

function memberMark(member: Obj, index: number): string {
  const role = text(member.subtitle_role);
  if (role === 'primary') return '主';
  if (role === 'secondary') return '副';
  return String(index + 1);
}

function presetFacts(preset: Obj, members: Obj[]): string[] {
  const facts: string[] = [];
  const samples = positive(preset.sample_count);
  if (samples) facts.push(`出现 ${samples} 次`);
  for (const member of members) {
    const max = positive(member.max_chars);
    if (!max) continue;
    const min = positive(member.min_chars);
    const label = text(member.subtitle_role) === 'secondary' ? '副字幕' : '主字幕';
    facts.push(min && min !== max ? `${label}${min}～${max} 字` : `${label}最多 ${max} 字`);
  }
  if (members.some((member) => Boolean(member.supports_keyword_highlight))) facts.push('支持关键词划重点');
  const inner: [unknown, string][] = [[preset.audio_count, '音效'], [preset.sticker_count, '贴纸'], [preset.effect_count, '特效']];
  for (const [count, label] of inner) if (positive(count)) facts.push(`内含 ${positive(count)} 个${label}`);
  if (preset.supports_bilingual_pairing) facts.push('支持双语配对');
  return facts;
}

type PresetKind = 'title' | 'highlight' | 'normal';

function presetHeading(kind: PresetKind, preset: Obj, members: Obj[]): string {
  if (kind === 'normal') return preset.bilingual ? '中英双语字幕' : '普通字幕样式';
  const slots = members.length || 1;
  return kind === 'title' ? `${slots} 槽标题` : `${slots} 槽重点字幕`;
}

function PresetCard({ kind, preset }: { kind: PresetKind; preset: Obj }) {
  const members = Array.isArray(preset.members) ? preset.members.filter((m): m is Obj => typeof m === 'object' && m !== null && !Array.isArray(m)) : [];
  const facts = presetFacts(preset, members);
  return (
    <article className="dte-card">
      <div className="dte-card-head">
        <strong>{presetHeading(kind, preset, members)}</strong>
        <span className="dte-side">{preset.atomic === false ? '可拆分' : '整组使用'}</span>
      </div>
      {members.length > 0 && (
        <div className="dte-chips">
          {members.map((member, index) => {
            const shown = memberText(member);
            return (
              <span key={index} className="dte-chip" title={shown}>
                <span className="dte-mark">{memberMark(member, index)}</span>
                <span className="dte-chip-text">{shown}</span>
              </span>
            );
          })}
        </div>
      )}
      {facts.length > 0 && <div className="dte-facts">{facts.map((fact, i) => <span key={i}>{fact}</span>)}</div>}
    </article>
  );
}

const TextTab = memo(function TextTab({ structure: s }: { structure: Structure }) {
  const total = positive(s.subtitlePolicy.total_primary_count);
  const ratio = num(s.subtitlePolicy.bilingual_ratio);
  const share = total > 0 ? ` 双语字幕覆盖约 ${Math.round((Number.isFinite(ratio) ? ratio : 0) * 100)}%。` : '';
  const groups: [PresetKind, string, Obj[]][] = [
    ['title', '标题预设', s.titlePresets],
    ['highlight', '重点预设', s.highlightPresets],
    ['normal', '普通字幕预设', s.normalPresets],
  ];
  const shown = groups.filter(([, , list]) => list.length > 0);
  return (
    <Section title="文字与字幕" intro={`这里直接展示后端识别结果。相同普通字幕样式已归纳，复合片段按完整预设使用。${share}`}>
      {shown.length === 0 && <p className="dte-empty">{EMPTY}</p>}
      {shown.map(([kind, title, list]) => (
        <div key={kind} className="dte-group" data-group={kind}>
          <h4>{title}<span className="dte-count">{list.length}</span></h4>
          <div className="dte-cards">{list.map((preset, i) => <PresetCard key={i} kind={kind} preset={preset} />)}</div>
        </div>
      ))}
    </Section>
  );
});

function itemFacts(item: Obj): string[] {
  const facts: string[] = [];
  if (positive(item.duration_us)) facts.push(durationText(item.duration_us));
  const volume = num(item.volume ?? item.original_volume);
  if (item.volume != null || item.original_volume != null) facts.push(`音量 ${Number.isFinite(volume) ? volume.toFixed(2) : text(item.volume ?? item.original_volume)}`);
  const samples = positive(item.sample_count);
  if (samples > 1) facts.push(`出现 ${samples} 次`);
  if (item.has_animation) facts.push(text(item.animation_label) || '带动画');
  return facts;
}

function ItemCard({ groupKey, item, index }: { groupKey: ItemGroup['key']; item: Obj; index: number }) {
  const name = firstText(item.name, item.display_name, item.kind) || `项目 ${index + 1}`;
  const note = firstText(item.usage_note, item.role, item.note);
  const facts = itemFacts(item);
  return (
    <article className="dte-card">
      <div className="dte-card-head">
        <strong title={name}>{name}</strong>
        <span className="dte-side">{KIND_LABELS[groupKey]}</span>
      </div>
      {facts.length > 0 && <div className="dte-facts">{facts.map((fact, i) => <span key={i}>{fact}</span>)}</div>}
      {note && <p className="dte-note">{note}</p>}
    </article>
  );
}

const ItemsTab = memo(function ItemsTab({ title, intro, groups }: { title: string; intro: string; groups: ItemGroup[] }) {
  const shown = groups.filter((group) => group.items.length > 0);
  return (
    <Section title={title} intro={intro}>
      {shown.length === 0 && <p className="dte-empty">{EMPTY}</p>}
      {shown.map((group) => (
        <div key={group.title} className="dte-group" data-group={group.title}>
          <h4>{group.title}<span className="dte-count">{group.items.length}</span></h4>
          <div className="dte-cards">
            {group.items.map((item, i) => <ItemCard key={i} groupKey={group.key} item={item} index={i} />)}
          </div>
        </div>
      ))}
    </Section>
  );
});

const WarningsTab = memo(function WarningsTab({ warnings }: { warnings: WarningItem[] }) {
  return (
    <Section title="分析警告" intro="保存前应处理错误；警告可以根据模板用途确认后保留。">
      {warnings.length === 0 && <p className="dte-empty">暂无分析警告。</p>}
      <ul className="dte-warnings">
        {warnings.map(({ level, item }, i) => {
          const isError = level === 'error';
          return (
            <li key={i} className={`dte-warning${isError ? ' is-error' : ''}`} data-level={level}>
              <strong>{text(item.code) || (isError ? '错误' : '警告')}</strong>
              <span>{firstText(item.message, item.detail) || '需要检查此项目'}</span>
            </li>
          );
        })}
      </ul>
    </Section>
  );
});
