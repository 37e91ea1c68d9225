// The engines reader against ranges seen in real lock files, judged by hand for Node.js 18.20.4.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { satisfies } from './check-node-engines.mjs';

test('reads engines ranges as npm does', () => {
  const cases = [
    ['>=18', true],
    ['>= 14.16', true],
    ['^18.19.0 || >=20.5.0', true],
    ['^14.17.0 || ^16.10.0 || >=18.0.0', true],
    ['18 || 20', true],
    ['10.x - 18.x', true],
    ['~18.20', true],
    ['*', true],
    ['', true],
    ['>=18.0.0-rc', true],
    ['>=20', false],
    ['>=18.20.5', false],
    ['^20.19.0 || >=22.12.0', false],
    ['>=12 <18', false],
    ['~18.19', false],
    ['^0.1.0', false],
    ['nonsense', null],
    ['>=18 || 1.2.3.4', true],
    ['1.2.3.4', null],
  ];
  for (const [range, expected] of cases) assert.equal(satisfies('18.20.4', range), expected, range);
});
