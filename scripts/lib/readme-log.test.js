// The README's example log lines against real runs of the built server.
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
  assert.equal(masked('[4:2027-01-02 10:44:05 (http.LogAccess:11) +998.86/ms]: http: 127.0.0.1:51202 GET /api 200 1023 1.572ms'),
    '[4:TIME (http.LogAccess:11) +MS/ms]: http: 127.0.0.1:PORT GET /api 200 1023 DURATION');
});

test('the README shows the lines that real runs print, with the same callers and line numbers', async () => {
  assert.ok(process.env.BUILD_DIR, 'BUILD_DIR must be set');
  const results = await compare(process.env.BUILD_DIR);
  assert.equal(results.length, 2);
  for (const { marker, readme, real } of results) {
    assert.ok(real.length >= 2, `${marker}: ${real.join('\n')}`);
    assert.deepEqual(readme, real, `${marker}: node scripts/lib/readme-log.js build --write brings README.md up to date`);
  }
});
