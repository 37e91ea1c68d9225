// How every browser test starts Debian's headless chromium (the caller's own playwright-core
// launches it: packages resolve from the importing file's folder).
//
// Exports:
//   CHROMIUM                      the browser binary: KANVO_CHROMIUM, else Debian's headless shell
//   LAUNCH_ARGS                   the switches of a quiet headless run
//   launchOptions(extraArgs = []) {executablePath, headless, args} for chromium.launch

// The headless shell is the browser without its windowing layer: the same Blink and V8, about a
// third less CPU per test file than the full browser in headless mode (measured over the browser
// suites on 2 cores), which is most of a 2-core CI run's test time.
export const CHROMIUM = process.env.KANVO_CHROMIUM || "/usr/bin/chromium-headless-shell";

export const LAUNCH_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];

export function launchOptions(extraArgs = []) {
  return {
    executablePath: CHROMIUM,
    headless: true,
    args: [...LAUNCH_ARGS, ...extraArgs],
  };
}
