// How the editor reads the backend's draft-template manifest and analysis. Both are large, loosely
// shaped JSON documents; every value is read defensively so a missing or odd member shows as empty
// rather than breaking the page.

export type Obj = Record<string, unknown>;

export function isObject(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// An object, or a JSON text of one; anything else reads as empty.
export function asObject(value: unknown): Obj {
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      return isObject(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }
  return isObject(value) ? value : {};
}

export function asObjectList(value: unknown): Obj[] {
  return Array.isArray(value) ? value.filter(isObject) : [];
}

// Lists of findings may hold bare texts; those become objects carrying the text as `message`.
export function asMessageList(value: unknown): Obj[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => (isObject(item) ? item : { message: String(item) }));
}

export function firstList(...candidates: unknown[]): Obj[] {
  const found = candidates.find((candidate) => Array.isArray(candidate));
  return asObjectList(found);
}

export function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

// The first non-empty text among the candidates.
export function firstText(...values: unknown[]): string {
  for (const value of values) {
    const found = text(value);
    if (found) return found;
  }
  return '';
}

export function num(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

// Counts and limits: anything that is not a number above zero reads as zero.
export function positive(value: unknown): number {
  const n = num(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// Microseconds above 100 000, milliseconds below.
export function durationText(value: unknown): string {
  const v = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(v)) return '—';
  const seconds = v > 100_000 ? v / 1000 / 1000 : v / 1000;
  if (seconds >= 60) {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}分${Math.round(seconds % 60)}秒`;
  }
  return `${seconds < 10 ? seconds.toFixed(1) : seconds.toFixed(0)}秒`;
}

const PLACEHOLDER_TEXT = '可替换文字';

// A subtitle member's text on one line. Members often carry the draft's rich-text JSON, whose
// `text` is what the viewer sees.
export function memberText(member: Obj): string {
  const raw = firstText(member.display_name, member.sample_text).trim();
  if (!raw) return PLACEHOLDER_TEXT;
  let shown = raw;
  if (raw.startsWith('{')) {
    try {
      const parsed: unknown = JSON.parse(raw);
      const inner = isObject(parsed) ? text(parsed.text) : '';
      if (inner) shown = inner;
    } catch {
      return PLACEHOLDER_TEXT;
    }
  }
  return shown.replace(/[ \t\u3000]*(?:\r\n|\r|\n)[ \t\u3000]*/g, ' / ');
}
