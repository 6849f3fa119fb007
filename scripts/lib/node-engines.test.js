// The engines check of scripts/setup against the range forms that npm packages declare.
//   node --test scripts/lib/node-engines.test.js
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { satisfies, parseVersion } = require('./node-engines.js');

const cases = [
  // [range, node version, satisfied]
  ['>=18', 'v18.20.4', true],
  ['>=20', 'v18.20.4', false],
  ['>=20', 'v20.0.0', true],
  ['>=18.12.0', 'v18.11.9', false],
  ['>18', 'v18.20.4', false],
  ['>18', 'v19.0.0', true],
  ['<21', 'v20.99.0', true],
  ['<21', 'v21.0.0', false],
  ['<=20', 'v20.5.0', true],
  ['18.x', 'v18.20.4', true],
  ['18.x', 'v19.0.0', false],
  ['^20.9.0 || >=22', 'v20.10.0', true],
  ['^20.9.0 || >=22', 'v21.1.0', false],
  ['^20.9.0 || >=22', 'v20.8.0', false],
  ['^20.9.0 || >=22', 'v22.3.0', true],
  ['>= 14.17 < 21', 'v18.20.4', true],
  ['>= 14.17 < 21', 'v22.0.0', false],
  ['~18.19', 'v18.20.0', false],
  ['~18.19', 'v18.19.1', true],
  ['*', 'v12.0.0', true],
  ['', 'v12.0.0', true],
];

test('ranges are read as npm reads them', () => {
  for (const [range, version, expected] of cases) {
    assert.equal(satisfies(parseVersion(version), range), expected, `${version} in "${range}"`);
  }
});

test('a range it cannot read is reported, not passed', () => {
  assert.equal(satisfies(parseVersion('v18.20.4'), 'lts/hydrogen'), null);
});
