// The help popover and the help button that opens it. Any click outside the popover and outside
// help buttons closes it; the open content's own button toggles it.
import { useEffect, useRef } from 'react';
import { HelpIcon } from '../ui/icons';
import { useFrame } from './frameContext';
import type { HelpContent, HelpPopoverState } from './help';

export function HelpPopover({ state, onClose, onOpenUrl }: { state: HelpPopoverState; onClose(): void; onOpenUrl(url: string): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (box.current?.contains(target as Node)) return;
      if (target?.closest?.('[data-help-button]')) return;
      onClose();
    };
    // Captured, because rail and title-bar buttons stop their mouse-down from bubbling.
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [onClose]);

  const { content, x, y } = state;
  return (
    <div ref={box} className="help-popover" role="dialog" aria-label={content.title} style={{ left: x, top: y }}>
      <strong className="help-title">{content.title}</strong>
      {content.subtitle && <p className="help-subtitle">{content.subtitle}</p>}
      {content.sections.map((section) => (
        <section key={section.title} className="help-section">
          <h3>{section.title}</h3>
          {section.lines.map((line) => <p key={line}>{line}</p>)}
        </section>
      ))}
      {content.link && (
        <button type="button" className="button help-link-button" onClick={() => onOpenUrl(content.link!.url)}>
          {content.link.label}
        </button>
      )}
    </div>
  );
}

export function HelpButton({ content, label }: { content: HelpContent; label?: string }) {
  const frame = useFrame();
  return (
    <button type="button" className="help-button" data-help-button="" title="查看说明"
      aria-label={label ?? `查看${content.title}说明`} onClick={(event) => frame.openHelp(content, event.currentTarget)}>
      <HelpIcon />
    </button>
  );
}
