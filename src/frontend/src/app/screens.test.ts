// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isRailActive, platformFromName, platformFromUserAgent, railScreens, SCREENS, titleBarLayout, type ScreenId } from './screens';

describe('screen table', () => {
  it('orders the rails as the table does', () => {
    expect(railScreens('main').map((entry) => entry.railLabel)).toEqual(['首页', 'AI 剪辑', '爆款模板', '素材库', '在线预设', '本地预设', '设置']);
    expect(railScreens('bottom').map((entry) => entry.railLabel)).toEqual(['我的', '分享墨岚', '更新']);
    expect(SCREENS.filter((entry) => entry.backTo).map((entry) => entry.id)).toEqual(['aiPresets', 'coverTemplates', 'layoutResources']);
  });

  it.each<[ScreenId, ScreenId, boolean]>([
    ['videoTemplates', 'videoTemplates', true],
    ['videoTemplates', 'coverTemplates', true],
    ['videoTemplates', 'aiPresets', false],
    ['videoTemplates', 'layoutResources', false],
    ['home', 'coverTemplates', false],
    ['about', 'about', true],
  ])('rail button %s while %s is shown: active %s', (id, shown, active) => {
    expect(isRailActive(id, shown)).toBe(active);
  });
});

describe('title bar', () => {
  const cases: { platform: string; screen: ScreenId; shown: boolean; title: string; help: boolean; search: boolean; controls: boolean }[] = [
    { platform: 'macos', screen: 'home', shown: false, title: '', help: false, search: false, controls: false },
    { platform: 'macos', screen: 'sucai', shown: true, title: '素材库', help: true, search: false, controls: false },
    { platform: 'windows', screen: 'home', shown: true, title: '', help: false, search: false, controls: true },
    { platform: 'windows', screen: 'discover', shown: true, title: '在线预设', help: false, search: true, controls: true },
    { platform: 'linux', screen: 'home', shown: true, title: '', help: false, search: false, controls: false },
    { platform: 'linux', screen: 'local', shown: true, title: '本地预设', help: false, search: true, controls: false },
    { platform: 'linux', screen: 'videoTemplates', shown: true, title: 'AI 剪辑', help: true, search: false, controls: false },
    { platform: 'linux', screen: 'coverTemplates', shown: true, title: '封面模板', help: false, search: false, controls: false },
  ];
  it.each(cases)('$platform on $screen', ({ platform, screen, shown, title, help, search, controls }) => {
    expect(titleBarLayout(screen, platformFromName(platform))).toEqual({ shown, title, help, search, windowControls: controls });
  });

  it('guesses the platform from the user agent until the shell answers', () => {
    expect(platformFromUserAgent('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toEqual({ isWindows: true, isMacos: false });
    expect(platformFromUserAgent('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toEqual({ isWindows: false, isMacos: true });
    expect(platformFromUserAgent('Mozilla/5.0 (X11; Linux x86_64)')).toEqual({ isWindows: false, isMacos: false });
  });
});
