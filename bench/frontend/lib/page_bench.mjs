// Shared pieces of the page benchmarks: the browser, fixture, fake service and harness of the
// browser tests (Playwright is reached only through tests/frontend/browser/lib, whose folder holds
// the package), alternating measured and reference runs, medians, and one printed report.
//
//   const bench = await openBench();            // browser, one page, fixture, fake service
//   const paced = await openBench({ args: ["--disable-frame-rate-limit"] }); // more browser switches
//   const harness = await bench.startHarness(); // a freshly started kanvo-web-harness
//   const result = await alternate(rounds, { measured, reference });
//   const { details } = await alternateWithDetail(rounds, { measured, reference }); // runs give {time, …}
//   await bench.collectGarbage();               // before a run that should start on a clean heap
//   report("frame first render", result, { unit: "ms" });
//   const frame = await meanScrollFrame(page, ".screen-body"); // mean frame time scrolling to the end
//   await bench.close();
import { randomBytes } from "node:crypto";

import { chromium, closeBrowser, Harness } from "../../../tests/frontend/browser/lib/app.mjs";
import { launchOptions } from "../../../tests/support/web_fixtures/chromium.mjs";
import { createFixture } from "../../../tests/support/web_fixtures/fixture.mjs";
import { startFakeService } from "../../../tests/support/fake_service/service.mjs";

export const HEIGHT = 655;
const NO_OUTSIDE_HOSTS = "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Runs measured and reference in turns, swapping which goes first each round, so that a drift of
// the machine's load touches both alike. Each run resolves with its time in ms.
export async function alternate(rounds, { measured, reference }) {
  const times = { measured: [], reference: [] };
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? ["measured", "reference"] : ["reference", "measured"];
    for (const kind of order) times[kind].push(await (kind === "measured" ? measured : reference)(round));
  }
  const measuredMedian = median(times.measured);
  const referenceMedian = median(times.reference);
  return { rounds, times, measured: measuredMedian, reference: referenceMedian, ratio: measuredMedian / referenceMedian };
}

// One warm-up run of each road, then `alternate` over runs that resolve with an object holding
// their `time` in ms and whatever else they measured: the result also holds every run's object
// under details.measured and details.reference.
export async function alternateWithDetail(rounds, { measured, reference }) {
  await measured(-1);
  await reference(-1);
  const details = { measured: [], reference: [] };
  const keep = (kind, run) => async (round) => {
    const outcome = await run(round);
    details[kind].push(outcome);
    return outcome.time;
  };
  const result = await alternate(rounds, { measured: keep("measured", measured), reference: keep("reference", reference) });
  return { ...result, details };
}

// An init script that keeps the text of every answer to the named commands and the moment the
// transport had it (window.__replies: {at, body}), and counts long animation frames
// (window.__longFrames).
export function arrivalProbe(commands) {
  return `(() => {
  const names = ${JSON.stringify(commands.map((name) => "/__ipc/" + name))};
  const fetch = window.fetch.bind(window);
  window.__replies = [];
  window.fetch = async (input, init) => {
    const response = await fetch(input, init);
    if (!names.some((name) => String(input).startsWith(name))) return response;
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      window.__replies.push({ at: performance.now(), body });
      return body;
    };
    return response;
  };
  window.__longFrames = 0;
  try {
    new PerformanceObserver((list) => (window.__longFrames += list.getEntries().length))
      .observe({ type: "long-animation-frame", buffered: false });
  } catch {}
})();`;
}

// The mean frame time while the element scrolls to its end, 400 px a frame.
export function meanScrollFrame(page, selector) {
  return page.evaluate((query) => new Promise((resolve) => {
    const box = document.querySelector(query);
    box.scrollTop = 0;
    const times = [];
    let last = 0;
    const step = (at) => {
      if (last) times.push(at - last);
      last = at;
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
        resolve(times.reduce((a, b) => a + b, 0) / Math.max(1, times.length));
        return;
      }
      box.scrollTop += 400;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }), selector);
}

export function roundsFromEnv(fallback = 7) {
  const rounds = Number(process.env.KANVO_BENCH_ROUNDS);
  return Number.isInteger(rounds) && rounds >= 5 ? rounds : fallback;
}

export function report(name, result, { measured, reference }) {
  const fmt = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`${name}: median of ${result.rounds} alternating runs`);
  console.log(`  measured  (${measured}): ${fmt(result.measured)}  [${result.times.measured.map((t) => t.toFixed(0)).join(", ")}]`);
  console.log(`  reference (${reference}): ${fmt(result.reference)}  [${result.times.reference.map((t) => t.toFixed(0)).join(", ")}]`);
  console.log(`  ratio: ${result.ratio.toFixed(2)}`);
}

// One browser page for every run, the fixture's data folder and one fake service. `args`: more
// switches for the browser.
export async function openBench({ width = 660, args = [] } = {}) {
  const fixture = createFixture();
  const service = await startFakeService();
  const browser = await chromium.launch(launchOptions([NO_OUTSIDE_HOSTS, ...args]));
  const context = await browser.newContext({ viewport: { width, height: HEIGHT }, locale: "zh-CN", timezoneId: "Asia/Shanghai" });
  const page = await context.newPage();
  const harnesses = new Set();
  let devtools = null;
  return {
    page, fixture, service,
    // A full garbage collection in the page, so the next run does not pay for what earlier runs
    // left behind (as the idle time between two user actions would have collected it).
    async collectGarbage() {
      devtools ??= await context.newCDPSession(page);
      await devtools.send("HeapProfiler.collectGarbage");
    },
    // Starts a harness and marks the page for it (the newest marker script wins).
    async startHarness() {
      const harness = await Harness.start({ fixture, token: randomBytes(16).toString("hex"), serviceOrigins: service.origins });
      harnesses.add(harness);
      const marker = { transport: "http", test: true, token: harness.token, assetBase: harness.assetBase, serviceOrigins: service.origins };
      await page.addInitScript(`window.__KANVO_SHELL__ = ${JSON.stringify(marker)};`);
      return harness;
    },
    async stopHarness(harness) {
      harnesses.delete(harness);
      await harness.stop();
    },
    async close() {
      for (const harness of harnesses) await harness.stop();
      await context.close().catch(() => {});
      await browser.close();
      await closeBrowser();
      await service.close();
      fixture.remove();
    },
  };
}
