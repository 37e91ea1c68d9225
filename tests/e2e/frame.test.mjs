// The application frame in the real window as a user meets it: the first start, every rail
// screen at both window modes and both themes, the window-mode button resizing the GTK window,
// and the mode and theme surviving a quit through the tray and a new start.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { waitUntil } from "./lib/processes.mjs";
import { click as clickElement, showScreen as showRailScreen } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

let w;
before(async () => {
  w = await openWindow();
});
after(() => w?.close());
const check = windowTests(() => w);

const RAIL_SCREENS = ["home", "videoTemplates", "hotTemplates", "sucai", "discover", "local", "settings", "account",
  "share", "about"];
const HOME_ACTIONS = "return [...document.querySelectorAll('.window-actions button')].map(b => b.getAttribute('aria-label'));";

const click = (selector) => clickElement(w, selector);
const showScreen = (id) => showRailScreen(w, id);

// A line of CJK text is drawn with a CJK face: its glyphs are as wide as the font size, where a
// missing-glyph box or a Latin fallback would not be.
const CJK_DRAWN = `
  const probe = document.createElement('span');
  probe.style.cssText = 'font-size:40px;position:absolute;visibility:hidden;white-space:nowrap';
  probe.textContent = '首页素材库设置';
  document.body.append(probe);
  const width = probe.getBoundingClientRect().width;
  const family = getComputedStyle(document.querySelector('.rail')).fontFamily;
  probe.remove();
  return {width, family};`;

check("first start: home, the Linux title bar and CJK glyphs", async () => {
  await w.waitFor("the frame", "return !!window.__kanvoTest?.frame?.() && !!document.querySelector('.title-bar');");
  const bar = await w.script(`return {
    screen: document.querySelector('.app-shell').dataset.screen,
    title: !!document.querySelector('.title-text'),
  };`);
  assert.deepEqual(bar, { screen: "home", title: false });
  assert.deepEqual(await w.script(HOME_ACTIONS), ["恢复窄窗口", "置顶"]);
  const drawn = await w.script(CJK_DRAWN);
  assert.ok(Math.abs(drawn.width - 7 * 40) <= 7, JSON.stringify(drawn));
  await w.screenshot("frame-first-start");
});

check("every rail screen through the rail, at 660 and 420 wide, light and dark", async () => {
  for (const theme of ["light", "dark"]) {
    await w.script("window.__kanvoTest.frame().setDarkTheme(arguments[0]);", theme === "dark");
    for (const width of [660, 420]) {
      const wide = await w.script("return document.querySelector('.app-shell').classList.contains('is-wide');");
      if (wide !== (width === 660)) {
        await showScreen("home");
        await click(`.window-actions [aria-label="${wide ? "恢复窄窗口" : "放大窗口"}"]`);
      }
      await w.waitWindow(`the window ${width} wide`, (s) => s.width === width && s.height >= 655);
      for (const id of RAIL_SCREENS) {
        await showScreen(id);
        const layout = await w.script(`return {
          theme: document.querySelector('.app-shell').dataset.theme,
          active: [...document.querySelectorAll('.rail-button.active')].map(b => b.dataset.screen),
          overflow: document.documentElement.scrollWidth > window.innerWidth,
        };`);
        assert.deepEqual(layout, { theme, active: [id], overflow: false }, `${id} at ${width}, ${theme}`);
        await w.screenshot(`frame-${id}-${width}-${theme}`);
      }
    }
  }
  await w.script("window.__kanvoTest.frame().setDarkTheme(false);");
  await showScreen("home");
  await click('.window-actions [aria-label="放大窗口"]');
  await w.waitWindow("the wide window again", (s) => s.width === 660);
});

check("the window-mode button resizes the window and never below 655 high", async () => {
  await showScreen("home");
  const start = await w.waitWindow("a window 660 wide", (s) => s.width === 660);
  await click('.window-actions [aria-label="恢复窄窗口"]');
  const narrow = await w.waitWindow("the narrow window", (s) => s.width === 420);
  assert.ok(narrow.height >= 655, JSON.stringify(narrow));
  await w.waitFor("the widen button", "return !!document.querySelector('[aria-label=\"放大窗口\"]');");
  await click('.window-actions [aria-label="放大窗口"]');
  const back = await w.waitWindow("the wide window again", (s) => s.width === 660);
  assert.equal(back.height, start.height);
});

check("mode and theme survive a quit through the tray and a new start", async () => {
  await showScreen("home");
  await click('.window-actions [aria-label="恢复窄窗口"]');
  await w.waitWindow("the narrow window", (s) => s.width === 420);
  await w.script("window.__kanvoTest.frame().setDarkTheme(true);");
  await w.waitFor("the stored theme", "return localStorage.getItem('molan.theme') === 'dark';");
  // Quitting through the tray ends the application, which the exit status shows.
  await w.shellOp("test.tray_menu", { id: "quit_app" }).catch(() => {});
  assert.equal(await w.exitStatus(), "0");
  await w.restart();
  // The new page may still be loading: a script that meets no page yet counts as not ready.
  await waitUntil("the frame after the new start",
    () => w.script("return !!window.__kanvoTest?.frame?.();").catch(() => false));
  const state = await w.script(`return {
    theme: document.querySelector('.app-shell').dataset.theme,
    wide: document.querySelector('.app-shell').classList.contains('is-wide'),
  };`);
  assert.deepEqual(state, { theme: "dark", wide: false });
  await w.waitWindow("the narrow window after the new start", (s) => s.width === 420 && s.height >= 655);
  await w.screenshot("frame-after-restart-narrow-dark");
  await w.script("window.__kanvoTest.frame().setDarkTheme(false);");
  await click('.window-actions [aria-label="放大窗口"]');
  await w.waitWindow("the wide window", (s) => s.width === 660);
});
