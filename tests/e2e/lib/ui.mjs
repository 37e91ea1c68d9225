// What a user does in the real window, through WebDriver: clicks on elements found by CSS or by
// a button's text, typing, the rail, the account form's login, and reading the X clipboard as
// another program would. The page is only read (waitFor, script), never driven through the bridge.
//
// Exports:
//   waitForFrame(w)                     the application frame drawn (a page still loading counts as not yet)
//   element(w, selector, scope?)        the first element matching the CSS selector, once present
//   click(w, selector, scope?)          a click on it, scrolled to the middle of its box first (found
//                                       again when the page redrew it meanwhile)
//   clickXPath(w, what, xpath)          likewise, for an element found by XPath
//   buttonNamed(w, text, scope?)        the first button whose text or aria-label is `text`
//   clickButton(w, text, scope?)        a click on it, as click does
//   clickShown(w, element)              a click on an element the caller holds, scrolled first
//   typeInto(w, selector, text)         clears the field, then types the text
//   closeDialogs(w)                     Escape until no dialog is open (one a failed case left)
//   showScreen(w, id)                   a click on the rail's button, then the screen is shown
//   loginThroughForm(w)                 the fake service's phone and code through the account screen
//   screenshotsBothWays(w, name)        <name>-660-light.png and <name>-420-dark.png of what shows now
//                                       (the GTK window resized, the frame's theme switched),
//                                       failing on a page wider than the window; back at 660 and
//                                       light after
//   xclipText(w)                        the X clipboard's text (xclip -o -selection clipboard)
//   aacVideo()                          -> a 3 s 320x568 H.264 MP4 with an AAC track
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { PHONE, SMS_CODE } from "../../support/fake_service/service.mjs";
import { waitUntil } from "./processes.mjs";

function literal(text) {
  if (!text.includes('"')) return `"${text}"`;
  return `concat("${text.split('"').join('", \'"\', "')}")`;
}

async function root(w, scope) {
  return scope ? element(w, scope) : w.driver;
}

export function waitForFrame(w) {
  return waitUntil("the application frame", () => w.script(
    "return !!window.__kanvoTest?.frame?.() && !!document.querySelector('.rail');").catch(() => false));
}

export async function element(w, selector, scope) {
  const within = await root(w, scope);
  return waitUntil(`${selector}${scope ? ` in ${scope}` : ""}`,
    async () => (await within.findElements(By.css(selector)))[0]);
}

// The element is brought to the middle of its scrolling box first, as a user scrolls to what
// they want: the driver's own scrolling stops at the edge, under the notice dock.
export async function clickShown(w, target) {
  await w.script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});", target);
  await target.click();
}

// Finds the element again when the page redrew it between the finding and the click.
async function clickFound(w, what, scope, by) {
  await waitUntil(what, async () => {
    try {
      const target = (await (await root(w, scope)).findElements(by))[0];
      if (!target) return false;
      await clickShown(w, target);
      return true;
    } catch (error) {
      if (error.name === "StaleElementReferenceError") return false;
      throw error;
    }
  });
}

export function click(w, selector, scope) {
  return clickFound(w, `${selector}${scope ? ` in ${scope}` : ""} to click`, scope, By.css(selector));
}

export function clickXPath(w, what, xpath) {
  return clickFound(w, `${what} to click`, undefined, By.xpath(xpath));
}

const buttonXPath = (text) => `.//button[normalize-space(.)=${literal(text)} or @aria-label=${literal(text)}]`;

export async function buttonNamed(w, text, scope) {
  const within = await root(w, scope);
  return waitUntil(`the button ${text}${scope ? ` in ${scope}` : ""}`,
    async () => (await within.findElements(By.xpath(buttonXPath(text))))[0]);
}

export function clickButton(w, text, scope) {
  return clickFound(w, `the button ${text}${scope ? ` in ${scope}` : ""} to click`, scope, By.xpath(buttonXPath(text)));
}

export async function typeInto(w, selector, text) {
  const field = await element(w, selector);
  await field.clear();
  await field.sendKeys(text);
}

const OPEN_DIALOG = "return !!document.querySelector('[role=\"dialog\"], [aria-modal=\"true\"]');";

export async function closeDialogs(w) {
  for (let press = 0; press < 5 && await w.script(OPEN_DIALOG); press += 1) {
    await w.driver.actions().sendKeys(Key.ESCAPE).perform();
  }
  await w.waitFor("no open dialog", OPEN_DIALOG.replace("return !!", "return !"));
}

export async function showScreen(w, id) {
  await click(w, `.rail [data-screen="${id}"]`);
  await w.waitFor(`the ${id} screen`, "return document.querySelector('.app-shell')?.dataset.screen === arguments[0];", id);
}

export async function loginThroughForm(w) {
  await showScreen(w, "account");
  await typeInto(w, '[aria-label="手机号"]', PHONE);
  await typeInto(w, '[aria-label="验证码"]', SMS_CODE);
  await click(w, ".login-button");
  await w.waitFor("the account's phone", "return !!document.querySelector('.account-phone');");
}

// Both widths and both themes in two shots: the frame's cases shoot every rail screen all four ways.
const SHOT_VIEWS = [[660, "light"], [420, "dark"]];

async function resizeWindow(w, width) {
  const resized = await w.shellOp("window.set_size", { width, height: 655 });
  assert.equal(resized.ok, true, JSON.stringify(resized));
  await w.waitWindow(`the window ${width} wide`, (state) => state.width === width);
  await w.waitFor(`the page ${width} wide`, "return window.innerWidth === arguments[0];", width);
}

export async function screenshotsBothWays(w, name) {
  try {
    for (const [width, theme] of SHOT_VIEWS) {
      await w.script("window.__kanvoTest.frame().setDarkTheme(arguments[0]);", theme === "dark");
      await w.waitFor(`the ${theme} theme`, "return document.querySelector('.app-shell').dataset.theme === arguments[0];", theme);
      await resizeWindow(w, width);
      const overflow = await w.script("return document.documentElement.scrollWidth > window.innerWidth;");
      assert.equal(overflow, false, `${name} is wider than the window at ${width}, ${theme}`);
      await w.screenshot(`${name}-${width}-${theme}`);
    }
  } finally {
    await w.script("window.__kanvoTest.frame().setDarkTheme(false);");
    await resizeWindow(w, 660);
  }
}

export function xclipText(w) {
  const result = spawnSync("xclip", ["-o", "-selection", "clipboard"],
    { env: w.env, encoding: "utf8", timeout: 30000 });
  assert.equal(result.status, 0, `xclip failed: ${result.stderr}`);
  return result.stdout;
}

// Made once per run into the shared media folder (KANVO_TEST_MEDIA_DIR), under a temporary name
// renamed into place, so files running side by side agree.
export function aacVideo() {
  const dir = process.env.KANVO_TEST_MEDIA_DIR || path.join(os.tmpdir(), `kanvo-web-media-${process.getuid?.() ?? 0}`);
  const file = path.join(dir, "preview-aac.mp4");
  if (fs.existsSync(file)) return file;
  fs.mkdirSync(dir, { recursive: true });
  const staging = path.join(dir, `.preview-aac-${process.pid}.mp4`);
  const result = spawnSync("ffmpeg", ["-loglevel", "error", "-y",
    "-f", "lavfi", "-i", "testsrc=duration=3:size=320x568:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest", "-movflags", "+faststart", staging],
  { encoding: "utf8", timeout: 120000 });
  assert.equal(result.status, 0, `ffmpeg failed: ${result.stderr}`);
  fs.renameSync(staging, file);
  return file;
}
