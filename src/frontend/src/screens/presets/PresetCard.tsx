// One preset card: the media frame (cover, inline preview, favourite toggle, enlarge button) and
// the body (name, tag tip, badge, action button). What the buttons do is the preset actions'.
import { memo, useState, useSyncExternalStore, type KeyboardEvent, type MouseEvent } from 'react';
import { PreviewButton } from '../../ui/preview/PreviewDialog';
import { sharedCards } from '../../state/installGate';
import { FALLBACK_PICTURE, mediaUrl } from '../templates/templateRecord';
import { PRESET_ACTIONS, presetLibrary } from './instance';
import type { MediaRatio } from './presetLibrary';
import { actionOf, badgeOf, type PresetRecord } from './presetRecord';

export interface PresetCardProps {
  record: PresetRecord;
  favorite: boolean;
  installed: boolean;
  installing: boolean;
  gateBusy: boolean;
  playing: boolean;
}

export const PresetCard = memo(function PresetCard({ record, favorite, installed, installing, gateBusy, playing }: PresetCardProps) {
  const [coverFailed, setCoverFailed] = useState(false);
  const ratio: MediaRatio | undefined = useSyncExternalStore(presetLibrary.subscribeMediaRatios, () => presetLibrary.mediaRatio(record.key));
  const cover = coverFailed ? '' : mediaUrl(record.coverPath);
  const preview = mediaUrl(record.previewPath);
  const badge = badgeOf(record);
  const action = actionOf(record, installed, installing, gateBusy);
  const tags = record.tags.slice(0, 6);
  const toggle = () => (playing ? sharedCards.stopInlinePreview(record.key) : sharedCards.setInlinePreview(record.key));
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    toggle();
  };
  const own = (run: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    run();
  };

  return (
    <article className="tpl-card preset-card" data-key={record.key}>
      <div
        className={`tpl-picture preset-media ${ratio ?? 'portrait'}${cover || (playing && preview) ? '' : ' empty-media'}`}
        title="右键展开"
        onContextMenu={(event) => {
          event.preventDefault();
          PRESET_ACTIONS.onMenu?.(record, event);
        }}
        {...(preview
          ? { role: 'button', tabIndex: 0, 'aria-label': `${playing ? '停止预览' : '播放预览'}：${record.name}`, onClick: toggle, onKeyDown: onKey }
          : {})}
      >
        {playing && preview ? (
          <video className="tpl-media" src={preview} poster={cover || FALLBACK_PICTURE} autoPlay playsInline onEnded={() => sharedCards.stopInlinePreview(record.key)} />
        ) : cover ? (
          <img
            className="tpl-media"
            src={cover}
            alt={record.name}
            loading="lazy"
            draggable={false}
            onError={() => setCoverFailed(true)}
            onLoad={(event) => {
              const image = event.currentTarget;
              presetLibrary.setMediaRatio(record.key, image.naturalWidth > image.naturalHeight ? 'landscape' : 'portrait');
            }}
          />
        ) : (
          <img className="tpl-media" src={FALLBACK_PICTURE} alt="" draggable={false} />
        )}
        <button
          type="button"
          className={`preset-favorite${favorite ? ' active' : ''}`}
          title={favorite ? '取消收藏' : '收藏'}
          aria-label={favorite ? '取消收藏' : '收藏'}
          aria-pressed={favorite}
          disabled={gateBusy}
          onClick={own(() => PRESET_ACTIONS.onToggleFavorite?.(record))}
          onKeyDown={(event) => event.stopPropagation()}
        >
          {favorite ? '★' : '☆'}
        </button>
        {preview && (
          <PreviewButton className="tpl-zoom" title={record.name} src={preview} poster={cover || FALLBACK_PICTURE} onOpen={() => sharedCards.stopInlinePreview(record.key)} />
        )}
      </div>
      <div className="preset-body">
        <div className="preset-title-row">
          <h3 className="tpl-title preset-name" title={record.name}>{record.name}</h3>
          {tags.length > 0 && (
            <span className="tpl-info" tabIndex={0} role="note" aria-label="预设标签信息">
              i
              <span className="tpl-info-pop" aria-hidden="true">{tags.join(' · ')}</span>
            </span>
          )}
        </div>
        <div className="preset-foot">
          <span className={badge.className}>{badge.text}</span>
          <button type="button" className={`preset-action ${action.className}`} disabled={action.disabled} onClick={own(() => PRESET_ACTIONS.onAction?.(record))}>
            {action.label}
          </button>
        </div>
      </div>
    </article>
  );
});
