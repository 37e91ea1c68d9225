#!/usr/bin/env node
// Checks that every package a lock file installs accepts the Node.js of a stock Debian 12
// (18.20.4 unless a version is given): npm only warns about `engines`, and a package that needs a
// newer Node installs there and then fails at run time.
// usage: check-node-engines.mjs [--node 18.20.4] package-lock.json...
import { readFileSync } from 'node:fs';

const MAX_RANGE_LENGTH = 1000;

function parseVersion(text) {
  const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/.exec(text);
  if (!m) return null;
  const part = (p) => (p === undefined || /^[xX*]$/.test(p) ? null : Number(p));
  return [part(m[1]), part(m[2]), part(m[3])];
}

function compare(a, b) {
  for (let i = 0; i < 3; i += 1) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A partial version as the range [low, high) of full versions it covers.
function span(parts) {
  const [maj, min, pat] = parts;
  if (maj === null) return [[0, 0, 0], [Infinity, 0, 0]];
  if (min === null) return [[maj, 0, 0], [maj + 1, 0, 0]];
  if (pat === null) return [[maj, min, 0], [maj, min + 1, 0]];
  return [[maj, min, pat], [maj, min, pat + 1]];
}

function satisfiesComparator(v, op, parts) {
  const [low, high] = span(parts);
  switch (op) {
    case '>=': return compare(v, low) >= 0;
    case '>': return compare(v, high) >= 0;
    case '<': return compare(v, low) < 0;
    case '<=': return compare(v, high) < 0;
    case '=': case '': return compare(v, low) >= 0 && compare(v, high) < 0;
    case '^': {
      const [maj, min] = parts;
      let upper;
      if (maj === null) return true;
      if (maj > 0 || min === null) upper = [maj + 1, 0, 0];
      else if (min > 0 || parts[2] === null) upper = [0, min + 1, 0];
      else upper = [0, 0, parts[2] + 1];
      return compare(v, low) >= 0 && compare(v, upper) < 0;
    }
    case '~': {
      const [maj, min] = parts;
      if (maj === null) return true;
      const upper = min === null ? [maj + 1, 0, 0] : [maj, min + 1, 0];
      return compare(v, low) >= 0 && compare(v, upper) < 0;
    }
    default: return false;
  }
}

// True or false, or null for a range this reader does not understand (reported, not guessed).
export function satisfies(version, range) {
  const v = parseVersion(version);
  if (!v || range.length > MAX_RANGE_LENGTH) return null;
  let understood = true;
  const result = range.split('||').some((alternative) => {
    const text = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1');
    if (text === '' || text === '*') return true;
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
    if (hyphen) {
      const a = parseVersion(hyphen[1]);
      const b = parseVersion(hyphen[2]);
      if (!a || !b) { understood = false; return false; }
      return satisfiesComparator(v, '>=', a) && satisfiesComparator(v, '<=', b);
    }
    return text.split(/\s+/).every((comparator) => {
      const m = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec(comparator);
      const parts = parseVersion(m[2]);
      if (!parts) { understood = false; return false; }
      return satisfiesComparator(v, m[1] ?? '', parts);
    });
  });
  return understood || result ? result : null;
}

function main(argv) {
  let node = '18.20.4';
  const files = [];
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--node') node = argv[(i += 1)];
    else files.push(argv[i]);
  }
  let failures = 0;
  for (const file of files) {
    const lock = JSON.parse(readFileSync(file, 'utf8'));
    for (const [path, entry] of Object.entries(lock.packages ?? {})) {
      const range = entry?.engines?.node;
      if (typeof range !== 'string') continue;
      const verdict = satisfies(node, range);
      if (verdict === true) continue;
      failures += 1;
      const name = path || '(the project itself)';
      console.error(`${file}: ${name}@${entry.version ?? '?'} ${verdict === null ? 'has an unreadable' : 'needs'} node "${range}", not ${node}`);
    }
  }
  if (failures) process.exit(1);
  console.log(`every package of ${files.length} lock file(s) accepts Node.js ${node}`);
}

if (process.argv[1] && import.meta.url === new URL(process.argv[1], 'file://').href) main(process.argv.slice(2));
