// Reading a login token (a JSON Web Token) without checking it: its payload, expiry and the
// marker that names it after logout. Exports: tokenPayload, tokenExpiry, tokenMarker, tokenExpired.

const NO_PAYLOAD: unique symbol = Symbol('no payload');

function decodePayload(token: string): unknown {
  const segments = token.split('.');
  if (segments.length !== 3) return NO_PAYLOAD;
  let text = segments[1].replace(/-/g, '+').replace(/_/g, '/');
  while (text.length % 4 !== 0) text += '=';
  try {
    const binary = atob(text);
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return NO_PAYLOAD;
  }
}

// The parsed payload, or undefined when the token has none.
export function tokenPayload(token: string): { value: unknown } | undefined {
  const payload = decodePayload(token);
  return payload === NO_PAYLOAD ? undefined : { value: payload };
}

// Seconds since the Unix epoch, or 0 when the payload gives no usable `exp`.
export function tokenExpiry(token: string): number {
  const payload = decodePayload(token);
  if (payload === null || typeof payload !== 'object') return 0;
  const exp = (payload as { exp?: unknown }).exp;
  return typeof exp === 'number' && Number.isSafeInteger(exp) && exp > 0 ? exp : 0;
}

// The middle segment of a token with a payload, else "*" (which matches any stored session).
export function tokenMarker(token: string): string {
  return decodePayload(token) === NO_PAYLOAD ? '*' : token.split('.')[1];
}

export function tokenExpired(token: string, nowMs: number): boolean {
  return token === '' || tokenExpiry(token) * 1000 <= nowMs;
}
