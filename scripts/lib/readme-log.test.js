// The README's example start-up lines against a real start of the built server.
//   node --test scripts/lib/readme-log.test.js   (BUILD_DIR in the environment)
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { compare, masked } = require('./readme-log.js');

const shown = '[0:2026-12-21 04:20:03 (core.New:89) +0.04/ms]: MongoHost 127.0.0.1:38753';

test('masking hides what changes from start to start, and nothing else', () => {
  const cases = [
    // [another line, the same once masked]
    ['[0:2027-01-02 10:00:59 (core.New:89) +12.50/ms]: MongoHost 127.0.0.1:40001', true],
    ['[0:2026-12-21 04:20:03 (core.New:90) +0.04/ms]: MongoHost 127.0.0.1:38753', false],
    ['[0:2026-12-21 04:20:03 (core.Dial:89) +0.04/ms]: MongoHost 127.0.0.1:38753', false],
    ['[1:2026-12-21 04:20:03 (core.New:89) +0.04/ms]: MongoHost 127.0.0.1:38753', false],
    ['[0:2026-12-21 04:20:03 (core.New:89) +0.04/ms]: MongoHosts 127.0.0.1:38753', false],
  ];
  for (const [line, same] of cases) assert.equal(masked(line) === masked(shown), same, line);
  assert.equal(masked('[3:2026-12-21 04:20:04 (server.Start:49) +0.01/ms]: Server Starting at : 8080'),
    '[3:TIME (server.Start:49) +MS/ms]: Server Starting at : PORT');
});

test('the README shows the lines a real start prints, with the same callers and line numbers', async () => {
  assert.ok(process.env.BUILD_DIR, 'BUILD_DIR must be set');
  const { readme, real } = await compare(process.env.BUILD_DIR);
  assert.ok(real.length >= 3, real.join('\n'));
  assert.deepEqual(readme, real, 'node scripts/lib/readme-log.js build --write brings README.md up to date');
});
