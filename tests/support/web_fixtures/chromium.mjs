// How every browser test starts Debian's headless chromium (the caller's own playwright-core
// launches it: packages resolve from the importing file's folder).
//
// Exports:
//   LAUNCH_ARGS                   the switches of a quiet headless run
//   launchOptions(extraArgs = []) {executablePath, headless, args} for chromium.launch
export const LAUNCH_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];

export function launchOptions(extraArgs = []) {
  return {
    executablePath: process.env.KANVO_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [...LAUNCH_ARGS, ...extraArgs],
  };
}
