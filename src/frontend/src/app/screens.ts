// The screen table: every screen id the root can show, where the rail reaches it, the title-bar
// text, whether it offers the help link or the search slot, and where a sub-page's back goes.

export type ScreenId =
  | 'home'
  | 'videoTemplates'
  | 'hotTemplates'
  | 'sucai'
  | 'discover'
  | 'local'
  | 'settings'
  | 'account'
  | 'share'
  | 'about'
  | 'aiPresets'
  | 'coverTemplates'
  | 'layoutResources';

export type RailPlace = 'main' | 'bottom' | 'none';

export interface ScreenEntry {
  id: ScreenId;
  rail: RailPlace;
  railLabel: string;
  title: string;
  help: boolean;
  search: boolean;
  backTo?: ScreenId;
}

export const SCREENS: readonly ScreenEntry[] = [
  { id: 'home', rail: 'main', railLabel: '首页', title: '', help: false, search: false },
  { id: 'videoTemplates', rail: 'main', railLabel: 'AI 剪辑', title: 'AI 剪辑', help: true, search: false },
  { id: 'hotTemplates', rail: 'main', railLabel: '爆款模板', title: '爆款模板', help: true, search: false },
  { id: 'sucai', rail: 'main', railLabel: '素材库', title: '素材库', help: true, search: false },
  { id: 'discover', rail: 'main', railLabel: '在线预设', title: '在线预设', help: false, search: true },
  { id: 'local', rail: 'main', railLabel: '本地预设', title: '本地预设', help: false, search: true },
  { id: 'settings', rail: 'main', railLabel: '设置', title: '设置', help: false, search: false },
  { id: 'account', rail: 'bottom', railLabel: '我的', title: '我的', help: false, search: false },
  { id: 'share', rail: 'bottom', railLabel: '分享墨岚', title: '分享墨岚', help: false, search: false },
  { id: 'about', rail: 'bottom', railLabel: '更新', title: '更新', help: false, search: false },
  { id: 'aiPresets', rail: 'none', railLabel: '', title: '重点字幕预设', help: false, search: false, backTo: 'videoTemplates' },
  { id: 'coverTemplates', rail: 'none', railLabel: '', title: '封面模板', help: false, search: false, backTo: 'videoTemplates' },
  { id: 'layoutResources', rail: 'none', railLabel: '', title: '画面版式模板', help: false, search: false, backTo: 'videoTemplates' },
];

export const INITIAL_SCREEN: ScreenId = 'home';

export function screenEntry(id: ScreenId): ScreenEntry {
  return SCREENS.find((entry) => entry.id === id) ?? SCREENS[0];
}

export function railScreens(place: Exclude<RailPlace, 'none'>): ScreenEntry[] {
  return SCREENS.filter((entry) => entry.rail === place);
}

// A rail button is active on its own screen; "AI 剪辑" also stays lit on the cover-template
// sub-page (whose back restores its settings tab), but not on the other sub-pages.
export function isRailActive(id: ScreenId, active: ScreenId): boolean {
  if (id === active) return true;
  return id === 'videoTemplates' && active === 'coverTemplates';
}

export type PlatformName = string;

export interface PlatformFlags {
  isWindows: boolean;
  isMacos: boolean;
}

// The guess before the shell answers: the browser's user-agent text.
export function platformFromUserAgent(userAgent: string): PlatformFlags {
  return { isWindows: userAgent.includes('Windows'), isMacos: userAgent.includes('Macintosh') };
}

export function platformFromName(platform: PlatformName): PlatformFlags {
  return { isWindows: platform === 'windows', isMacos: platform === 'macos' };
}

export interface TitleBarLayout {
  shown: boolean;
  title: string;
  help: boolean;
  search: boolean;
  windowControls: boolean;
}

// What the title bar shows on a screen: macOS hides it on the home screen, the others keep the
// bar without a title there; the minimise and hide buttons exist only on Windows.
export function titleBarLayout(active: ScreenId, platform: PlatformFlags): TitleBarLayout {
  const entry = screenEntry(active);
  return {
    shown: !(active === 'home' && platform.isMacos),
    title: entry.title,
    help: entry.help,
    search: entry.search,
    windowControls: platform.isWindows,
  };
}
