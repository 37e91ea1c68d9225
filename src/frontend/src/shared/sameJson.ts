// Whether two values parsed from JSON hold the same content, without printing either: the walk
// stops at the first difference, so two large replies that differ early cost little. Object keys
// are compared as sets; a walk deeper than MAX_DEPTH counts as a difference.
export const MAX_DEPTH = 64;

function same(a: unknown, b: unknown, depth: number): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (depth >= MAX_DEPTH) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!same(a[i], b[i], depth + 1)) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(right, key) || !same(left[key], right[key], depth + 1)) return false;
  }
  return true;
}

export function sameJson(a: unknown, b: unknown): boolean {
  return same(a, b, 0);
}
