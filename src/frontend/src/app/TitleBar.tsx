// The custom title bar: title with the help link, a drag zone, the search slot on the preset
// screens and the window actions. A primary-button mouse-down on the title block, the drag zone
// or the search slot's background starts a native window drag.
import type { KeyboardEvent, MouseEvent } from 'react';
import { ExpandIcon, HelpIcon, HideIcon, MinimizeIcon, PinIcon } from '../ui/icons';
import { searchButton, type SearchSlotState } from './searchSlot';
import type { TitleBarLayout } from './screens';

const stopMouseDown = (event: MouseEvent) => event.stopPropagation();

export interface TitleBarProps {
  layout: TitleBarLayout;
  wide: boolean;
  pinned: boolean;
  search: SearchSlotState;
  searchLoading: boolean;
  onSearchChange(next: SearchSlotState, action: 'type' | 'apply' | 'clear'): void;
  onDragStart(event: MouseEvent): void;
  onHelp(): void;
  onToggleWide(): void;
  onTogglePin(): void;
  onMinimize(): void;
  onHide(): void;
}

export function TitleBar(props: TitleBarProps) {
  const { layout, wide, pinned, search, searchLoading, onSearchChange, onDragStart } = props;
  const button = layout.search ? searchButton(search, searchLoading) : null;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') onSearchChange(search, 'apply');
    if (event.key === 'Escape') onSearchChange(search, 'clear');
  };
  const dragOnlyFromBackground = (event: MouseEvent) => {
    if (event.target === event.currentTarget) onDragStart(event);
  };

  return (
    <header className="title-bar">
      <div className="title-block" onMouseDown={onDragStart}>
        {layout.title && <strong className="title-text">{layout.title}</strong>}
        {layout.help && (
          <button type="button" className="help-link" onMouseDown={stopMouseDown} onClick={props.onHelp}>
            <HelpIcon />
            <span>帮助</span>
          </button>
        )}
      </div>
      <div className="drag-zone" onMouseDown={onDragStart} />
      {layout.search && (
        <div className="search-slot" onMouseDown={dragOnlyFromBackground}>
          <input type="search" placeholder="搜索" value={search.field} aria-label="搜索"
            onChange={(event) => onSearchChange({ ...search, field: event.target.value }, 'type')} onKeyDown={onKeyDown} />
          {button && (
            <button type="button" className="search-button" disabled={button.disabled}
              onClick={() => onSearchChange(search, button.action === 'apply' ? 'apply' : 'clear')}>
              {button.label}
            </button>
          )}
        </div>
      )}
      <div className="window-actions">
        <button type="button" className={`window-button${wide ? ' active' : ''}`} title={wide ? '恢复窄窗口' : '放大窗口'}
          aria-label={wide ? '恢复窄窗口' : '放大窗口'} onClick={props.onToggleWide}>
          <ExpandIcon />
        </button>
        <button type="button" className={`window-button${pinned ? ' active' : ''}`} title={pinned ? '取消置顶' : '置顶'}
          aria-label={pinned ? '取消置顶' : '置顶'} aria-pressed={pinned} onClick={props.onTogglePin}>
          <PinIcon filled={pinned} />
        </button>
        {layout.windowControls && (
          <>
            <button type="button" className="window-button" title="最小化" aria-label="最小化" onClick={props.onMinimize}>
              <MinimizeIcon />
            </button>
            <button type="button" className="window-button" title="隐藏到右下角" aria-label="隐藏到右下角" onClick={props.onHide}>
              <HideIcon />
            </button>
          </>
        )}
      </div>
    </header>
  );
}
