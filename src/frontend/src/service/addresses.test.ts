// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_APP_LINKS, SERVICE_ORIGIN, serviceBaseUrls } from './addresses';

describe('service base URLs', () => {
  const fromBuild = SERVICE_ORIGIN ? [SERVICE_ORIGIN] : [];
  const cases: [string, unknown, string[]][] = [
    ['no marker: the build origin', undefined, fromBuild],
    ['a marker without origins: the build origin', { transport: 'webkit' }, fromBuild],
    ['the marker list in order, trailing slashes dropped', { serviceOrigins: ['http://127.0.0.1:4100/', ' http://127.0.0.1:4200 '] }, ['http://127.0.0.1:4100', 'http://127.0.0.1:4200']],
    ['non-text and empty entries skipped', { serviceOrigins: [3, '', 'http://127.0.0.1:1'] }, ['http://127.0.0.1:1']],
    ['an empty list: the build origin', { serviceOrigins: [] }, fromBuild],
  ];
  for (const [name, marker, expected] of cases) it(name, () => expect(serviceBaseUrls(marker)).toEqual(expected));
});

describe('default links', () => {
  it('are https addresses or, for pictures and videos of a test build, empty', () => {
    for (const url of Object.values(DEFAULT_APP_LINKS)) expect(url === '' || url.startsWith('https://')).toBe(true);
  });
});
