// The navigation rail: brand mark, main rail, bottom rail with the JianyingPro restart button.
// A mouse-down on its background drags the window; its buttons keep the mouse-down to themselves.
import { useState, type MouseEvent } from 'react';
import { invoke, messageOf } from '../bridge';
import { ConfirmDialog } from '../ui/Modal';
import { RailIcon, RestartIcon } from '../ui/icons';
import { isRailActive, railScreens, type ScreenEntry, type ScreenId } from './screens';

const stopMouseDown = (event: MouseEvent) => event.stopPropagation();

interface RailProps {
  active: ScreenId;
  hasUpdate: boolean;
  onNavigate(id: ScreenId): void;
  onDragStart(event: MouseEvent): void;
  setError(text: string): void;
  setNotice(text: string): void;
}

function RailButton({ entry, active, hasUpdate, onNavigate }: { entry: ScreenEntry; active: boolean; hasUpdate: boolean; onNavigate(id: ScreenId): void }) {
  const classes = ['rail-button', active ? 'active' : '', hasUpdate ? 'has-update' : ''].filter(Boolean).join(' ');
  return (
    <button type="button" className={classes} title={entry.railLabel} aria-label={entry.railLabel}
      aria-current={active ? 'page' : undefined} data-screen={entry.id}
      onMouseDown={stopMouseDown} onClick={() => onNavigate(entry.id)}>
      <RailIcon id={entry.id} />
      <span className="rail-label">{entry.railLabel}</span>
    </button>
  );
}

export function Rail({ active, hasUpdate, onNavigate, onDragStart, setError, setNotice }: RailProps) {
  const [confirming, setConfirming] = useState(false);
  const [restarting, setRestarting] = useState(false);

  const restart = async () => {
    setError('');
    setRestarting(true);
    try {
      const text = await invoke<string>('restart_jianying');
      setNotice(typeof text === 'string' ? text : '');
      setConfirming(false);
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setRestarting(false);
    }
  };

  const button = (entry: ScreenEntry) => (
    <RailButton key={entry.id} entry={entry} active={isRailActive(entry.id, active)}
      hasUpdate={entry.id === 'about' && hasUpdate} onNavigate={onNavigate} />
  );

  return (
    <aside className="rail" onMouseDown={onDragStart}>
      <div className="brand" title="墨岚 Kanvo">
        <img className="brand-icon" src="/icon.png" alt="" draggable={false} />
        <img className="brand-wordmark" src="/velarinologo.png" alt="Kanvo" draggable={false} />
      </div>
      <nav className="rail-main" aria-label="主导航">
        {railScreens('main').map(button)}
      </nav>
      <nav className="rail-bottom" aria-label="辅助导航">
        {railScreens('bottom').flatMap((entry) =>
          entry.id === 'share'
            ? [button(entry),
              <button key="restart" type="button" className="rail-button" title="打开/重启剪映" aria-label="打开/重启剪映"
                onMouseDown={stopMouseDown} onClick={() => setConfirming(true)}>
                <RestartIcon />
                <span className="rail-label">重启剪映</span>
              </button>]
            : [button(entry)],
        )}
      </nav>
      {confirming && (
        <ConfirmDialog title="打开/重启剪映" paragraphs={['请确认是否立即重启剪映？（如果当前已有打开项目，会自动关闭）']}
          confirmLabel="确认" busyLabel="打开/重启中..." busy={restarting}
          onConfirm={() => void restart()} onCancel={() => setConfirming(false)} />
      )}
    </aside>
  );
}
