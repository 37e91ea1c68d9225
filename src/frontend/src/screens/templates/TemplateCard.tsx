// One template card: picture (cover, inline preview, kind ribbon), title, info tip, badge and the
// install, prompt and structure buttons; in multi-select mode a check button and a click anywhere
// toggle its selection.
import { useState, type KeyboardEvent, type MouseEvent } from 'react';
import { PreviewButton } from '../../ui/preview/PreviewDialog';
import { sharedCards } from '../../state/installGate';
import {
  cardKey,
  displayName,
  FALLBACK_PICTURE,
  infoLines,
  isInstalled,
  mediaUrl,
  orientationOf,
  videoTemplateType,
  videoTemplateTypeLabel,
  type InstallEntry,
  type TemplateKind,
  type TemplateRecord,
} from './templateRecord';

const AI_OFF_TIP = '开启 AI 剪辑后可复制提示词';

export interface TemplateCardProps {
  kind: TemplateKind;
  tab: 'online' | 'local';
  record: TemplateRecord;
  entry: InstallEntry | undefined;
  aiEditingEnabled: boolean;
  gateBusy: boolean;
  installing: boolean;
  playing: boolean;
  multiSelect: boolean;
  selected: boolean;
  onInstall(): void;
  onPrompt(): void;
  onToggleSelected(): void;
  onMenu(event: MouseEvent): void;
  onStructure(): void;
}

export function TemplateCard(props: TemplateCardProps) {
  const { kind, tab, record, entry, aiEditingEnabled, gateBusy, installing, playing, multiSelect, selected } = props;
  const [coverFailed, setCoverFailed] = useState(false);
  const key = cardKey(kind, record);
  const name = displayName(record);
  const cover = coverFailed ? '' : mediaUrl(record.cover_url);
  const preview = mediaUrl(record.preview_url);
  const orientation = orientationOf(record);
  const type = kind === 'video' ? videoTemplateType(record, entry) : null;
  const installed = isInstalled(entry);
  const lines = infoLines(kind, record);

  const togglePreview = () => {
    if (playing) sharedCards.stopInlinePreview(key);
    else sharedCards.setInlinePreview(key);
  };
  const onPictureKey = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (multiSelect) props.onToggleSelected();
    else togglePreview();
  };
  const own = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };

  return (
    <article
      className={`tpl-card${selected ? ' is-selected' : ''}${multiSelect ? ' is-selecting' : ''}`}
      data-slug={record.slug}
      onClick={multiSelect ? props.onToggleSelected : undefined}
      onContextMenu={(event) => {
        event.preventDefault();
        if (!multiSelect) props.onMenu(event);
      }}
    >
      <div
        className={`tpl-picture is-${orientation}`}
        title={aiEditingEnabled ? '右键复制 Agent 提示词' : AI_OFF_TIP}
        {...(preview
          ? {
              role: 'button',
              tabIndex: 0,
              'aria-label': `${playing ? '停止预览' : '播放预览'}：${name}`,
              onClick: multiSelect ? undefined : togglePreview,
              onKeyDown: onPictureKey,
            }
          : {})}
      >
        {playing && preview ? (
          <video
            className="tpl-media"
            src={preview}
            poster={cover || FALLBACK_PICTURE}
            autoPlay
            playsInline
            onEnded={() => sharedCards.stopInlinePreview(key)}
          />
        ) : (
          <img className="tpl-media" src={cover || FALLBACK_PICTURE} alt="" draggable={false} onError={() => setCoverFailed(true)} />
        )}
        {type && <span className={`tpl-ribbon is-${type}`}>{videoTemplateTypeLabel(type)}</span>}
        <span className={`tpl-badge${tab === 'online' && installed ? ' is-installed' : ''}`}>
          {tab === 'local' ? '本地模板' : installed ? '已安装' : '模板'}
        </span>
        {preview && (
          <PreviewButton
            className="tpl-zoom"
            title={name}
            src={preview}
            poster={cover || FALLBACK_PICTURE}
            noteKind={kind === 'hot' ? 'hot' : (type ?? 'standard')}
            onOpen={() => sharedCards.stopInlinePreview(key)}
          />
        )}
        {multiSelect && (
          <button
            type="button"
            className={`tpl-check${selected ? ' is-on' : ''}`}
            aria-label={selected ? '取消选择模板' : '选择模板'}
            aria-pressed={selected}
            onClick={own(props.onToggleSelected)}
          >
            {selected ? '✓' : ''}
          </button>
        )}
      </div>
      <div className="tpl-body">
        <div className="tpl-title-row">
          <h3 className="tpl-title" title={name}>{name}</h3>
          <span className="tpl-info" tabIndex={0} role="note" aria-label={kind === 'hot' ? '模板信息' : '视频模板信息'}>
            i
            <span className="tpl-info-pop" aria-hidden="true">
              {lines.map((line, index) => <span key={index}>{line}</span>)}
            </span>
          </span>
        </div>
        <div className="tpl-actions">
          {tab === 'online' && (
            <button type="button" className="tpl-button" disabled={installing || gateBusy} onClick={own(props.onInstall)}>
              {installing ? '安装中' : installed ? '重新安装' : '安装模板'}
            </button>
          )}
          {tab === 'local' && kind === 'video' && (
            <button type="button" className="tpl-button" onClick={own(props.onStructure)}>模板结构</button>
          )}
          <button
            type="button"
            className="tpl-button primary"
            disabled={!aiEditingEnabled}
            title={aiEditingEnabled ? '复制 Agent 提示词' : AI_OFF_TIP}
            onClick={own(props.onPrompt)}
          >
            复制提示词
          </button>
        </div>
      </div>
    </article>
  );
}
