// The context menu of a template card, at the pointer and kept inside the window. It closes on
// any press of a mouse button, any scroll, Escape, a change of screen (it unmounts) and after each
// of its actions.
import { useRef } from 'react';
import { useMenuDismiss } from '../../ui/useMenuDismiss';
import { createPortal } from 'react-dom';
import { CopyIcon } from '../../ui/icons';
import { displayName, type TemplateKind, type TemplateRecord } from './templateRecord';

export interface TemplateMenuProps {
  kind: TemplateKind;
  tab: 'online' | 'local';
  record: TemplateRecord;
  position: { left: number; top: number };
  aiEditingEnabled: boolean;
  onClose(): void;
  onCopyName(): void;
  onCopyPrompt(): void;
  onStructure(): void;
  onDelete(): void;
}

export function TemplateMenu(props: TemplateMenuProps) {
  const { kind, tab, record, position, aiEditingEnabled, onClose } = props;
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuDismiss(menuRef, onClose);

  const act = (action: () => void) => () => {
    onClose();
    action();
  };
  return createPortal(
    <div ref={menuRef} className="tpl-menu" role="menu" style={{ left: position.left, top: position.top }} onMouseDown={(event) => event.stopPropagation()}>
      <button type="button" role="menuitem" className="tpl-menu-item tpl-menu-name" onClick={act(props.onCopyName)}>
        <span className="tpl-menu-text">{displayName(record)}</span>
        <span className="tpl-menu-mark"><CopyIcon /></span>
      </button>
      {aiEditingEnabled ? (
        <button type="button" role="menuitem" className="tpl-menu-item" onClick={act(props.onCopyPrompt)}>
          <span className="tpl-menu-text">复制提示词</span>
          <span className="tpl-menu-hint">复制后发送给 Codex、Workbuddy 开始剪辑</span>
        </button>
      ) : (
        <p className="tpl-menu-off">开启 AI 剪辑后可复制提示词。</p>
      )}
      {tab === 'local' && kind === 'video' && (
        <button type="button" role="menuitem" className="tpl-menu-item" onClick={act(props.onStructure)}>编辑模板结构</button>
      )}
      {tab === 'local' && (
        <button type="button" role="menuitem" className="tpl-menu-item is-danger" onClick={act(props.onDelete)}>删除模板</button>
      )}
    </div>,
    document.body,
  );
}
