// A node --test reporter that closes the run with one "N passed, N failed" line, counting the
// file's own cases (a file that cannot load counts as one failure).
export default async function* summary(source) {
  let passed = 0;
  let failed = 0;
  for await (const event of source) {
    if (event.data?.nesting !== 0) continue;
    if (event.type === "test:pass") passed += 1;
    else if (event.type === "test:fail") failed += 1;
  }
  yield `${passed} passed, ${failed} failed\n`;
}
