// The local preset screen in the real window: the fixture presets' covers come through the asset
// road (the shell's loopback server) and decode in WebKit; a cover reached through a link that
// leaves the asset scope is refused there and the card shows the built-in background instead.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { COVER_SOURCE, makeJianyingTree, makeLocalPreset } from "../support/web_fixtures/presets.mjs";
import { screenshotsBothWays, showScreen, waitForFrame } from "./lib/ui.mjs";
import { openWindow, windowTests } from "./lib/window.mjs";

const LOCALS = [
  { folder: "口播预设A", id: "local-a", name: "口播预设A" },
  { folder: "访谈预设B", id: "local-b", name: "访谈预设B" },
];
const OUTSIDE = { folder: "外链封面", id: "local-outside", name: "外链封面", cover: false };

let w;
before(async () => {
  w = await openWindow({
    prepare: (window) => {
      makeJianyingTree(window, LOCALS);
      // The cover file is a link to a picture in HOME, outside every asset root.
      const dir = makeLocalPreset(window, OUTSIDE);
      const picture = path.join(window.home, "pictures", "cover.png");
      fs.mkdirSync(path.dirname(picture), { recursive: true });
      fs.copyFileSync(COVER_SOURCE, picture);
      fs.symlinkSync(picture, path.join(dir, `${OUTSIDE.folder}.png`));
    },
  });
  await waitForFrame(w);
});
after(() => w?.close());
const check = windowTests(() => w);

// What each local card's picture shows: its address and whether it decoded.
const CARD_PICTURES = `
  const base = window.__KANVO_SHELL__.assetBase;
  return [...document.querySelectorAll('.preset-card')]
    .filter((card) => card.dataset.key.startsWith('local:'))
    .map((card) => {
      const image = card.querySelector('img.tpl-media');
      return {
        name: card.querySelector('.preset-name')?.textContent ?? '',
        src: !image ? null : image.src.startsWith(base) ? 'asset road' : image.getAttribute('src'),
        decoded: !!image && image.complete && image.naturalWidth > 0,
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name));`;

check("local presets: covers through the asset road, a cover outside the scope shows the background", async () => {
  await showScreen(w, "local");
  const pictures = await w.waitFor("every local cover to settle", `
    const cards = (() => { ${CARD_PICTURES} })();
    return cards.length === 3 && cards.every((card) => card.decoded) && cards;`);
  const expected = [...LOCALS.map((p) => ({ name: p.name, src: "asset road", decoded: true })),
    { name: OUTSIDE.name, src: "/background.jpg", decoded: true }].sort((a, b) => a.name.localeCompare(b.name));
  assert.deepEqual(pictures, expected);
  await screenshotsBothWays(w, "presets-local-covers");
});
