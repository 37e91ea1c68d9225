// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { base64url, makeToken } from '../testing/tokens';
import { tokenExpired, tokenExpiry, tokenMarker, tokenPayload } from './token';

const NOW_MS = 1_800_000_000_000;

describe('token payload, expiry and marker', () => {
  const future = makeToken({ exp: 1_900_000_000, sub: '用户' });
  const cases: { name: string; token: string; expiry: number; hasPayload: boolean; expired: boolean }[] = [
    { name: 'three segments with a future exp', token: future, expiry: 1_900_000_000, hasPayload: true, expired: false },
    { name: 'exp in the past', token: makeToken({ exp: 1_700_000_000 }), expiry: 1_700_000_000, hasPayload: true, expired: true },
    { name: 'exp exactly now counts as expired', token: makeToken({ exp: NOW_MS / 1000 }), expiry: NOW_MS / 1000, hasPayload: true, expired: true },
    { name: 'two segments have no payload', token: future.split('.').slice(0, 2).join('.'), expiry: 0, hasPayload: false, expired: true },
    { name: 'four segments have no payload', token: `${future}.x`, expiry: 0, hasPayload: false, expired: true },
    { name: 'bad Base64 in the payload', token: 'aaa.@@@@.sig', expiry: 0, hasPayload: false, expired: true },
    { name: 'Base64 of no JSON', token: `aaa.${base64url('not json')}.sig`, expiry: 0, hasPayload: false, expired: true },
    { name: 'payload length needing two pads', token: `h.${base64url('{"exp":1900000000,"a":1}')}.s`, expiry: 1_900_000_000, hasPayload: true, expired: false },
    { name: 'exp not an integer', token: makeToken({ exp: 1_900_000_000.5 }), expiry: 0, hasPayload: true, expired: true },
    { name: 'exp a text', token: makeToken({ exp: '1900000000' }), expiry: 0, hasPayload: true, expired: true },
    { name: 'exp negative', token: makeToken({ exp: -5 }), expiry: 0, hasPayload: true, expired: true },
    { name: 'exp zero', token: makeToken({ exp: 0 }), expiry: 0, hasPayload: true, expired: true },
    { name: 'exp beyond the safe integers', token: makeToken({ exp: 2 ** 53 }), expiry: 0, hasPayload: true, expired: true },
    { name: 'payload that is no object', token: `h.${base64url('42')}.s`, expiry: 0, hasPayload: true, expired: true },
    { name: 'empty token', token: '', expiry: 0, hasPayload: false, expired: true },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(tokenExpiry(c.token)).toBe(c.expiry);
      expect(tokenPayload(c.token) !== undefined).toBe(c.hasPayload);
      expect(tokenMarker(c.token)).toBe(c.hasPayload ? c.token.split('.')[1] : '*');
      expect(tokenExpired(c.token, NOW_MS)).toBe(c.expired);
    });
  }

  it('reads "-" and "_" of the URL alphabet', () => {
    // A payload whose standard Base64 holds "/" or "+", so its URL form holds "_" or "-".
    const payload = { exp: 1_900_000_000, note: '??>>~~' };
    const token = makeToken(payload);
    expect(token.split('.')[1]).toMatch(/[-_]/);
    expect(tokenPayload(token)?.value).toEqual(payload);
  });
});
