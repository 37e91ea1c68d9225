// Pieces the two sub-pages share: the search count row and the way back to the settings tab,
// which restores the scroll position the AI-editing page had when the sub-page was opened.
import type { FrameContextValue } from '../app/frameContext';
import { templateLibrary } from '../screens/templates/templateStore';

let settingsScroll = 0;

function scrollBox(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.screen-body');
}

// Called as a card of the settings tab opens a sub-page.
export function rememberSettingsScroll(): void {
  settingsScroll = scrollBox()?.scrollTop ?? 0;
}

// The settings tab again, scrolled back once it has laid out its cards (two frames later).
export function backToSettings(frame: Pick<FrameContextValue, 'navigate'>): void {
  templateLibrary.setSource('video', 'settings');
  frame.navigate('videoTemplates');
  const top = settingsScroll;
  requestAnimationFrame(() => requestAnimationFrame(() => scrollBox()?.scrollTo({ top })));
}

export function SearchRow({ shown, total, onClear }: { shown: number; total: number; onClear(): void }) {
  return (
    <div className="er-search-row">
      <span>显示 {shown} / {total}</span>
      <button type="button" className="er-link" onClick={onClear}>清除搜索</button>
    </div>
  );
}
