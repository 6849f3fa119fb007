// The scripts of scripts/ as a person meets them: each answers --help (or -h, also after
// another argument) at once with its own usage, calling none of the tools that install
// or build; and the skip report of scripts/test from a real ctest run.
//   node --test scripts/lib/scripts.test.js
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');

const scriptsDir = join(__dirname, '..');
const scripts = readdirSync(scriptsDir)
  .filter((name) => statSync(join(scriptsDir, name)).isFile() && (statSync(join(scriptsDir, name)).mode & 0o111));

// A folder of stand-ins, first on PATH, for every tool that a script installs or builds
// with; each one that runs writes its name into `calls`.
function standIns(dir) {
  const calls = join(dir, 'calls');
  writeFileSync(calls, '');
  const tools = ['apt-get', 'apt', 'sudo', 'dpkg-query', 'cmake', 'ctest', 'ninja', 'npm', 'npx',
    'clang++-16', 'clang-tidy-16', 'dpkg-buildpackage', 'dpkg-deb', 'cpack'];
  for (const tool of tools) {
    const path = join(dir, tool);
    writeFileSync(path, `#!/bin/sh\necho ${tool} >> '${calls}'\nexit 1\n`);
    chmodSync(path, 0o755);
  }
  return calls;
}

test('every script answers --help at once with its own usage', () => {
  assert.ok(scripts.includes('setup') && scripts.includes('test'), scripts.join(' '));
  const dir = mkdtempSync(join(tmpdir(), 'scripts-help-'));
  try {
    const calls = standIns(dir);
    for (const name of scripts) {
      const asked = [['--help'], ['-h']];
      // Also after an option of the script's own.
      if (name === 'build' || name === 'test') asked.push(['--sanitize', '--help']);
      for (const args of asked) {
        const what = `scripts/${name} ${args.join(' ')}`;
        const run = spawnSync(join(scriptsDir, name), args, {
          env: { ...process.env, PATH: `${dir}:/usr/bin:/bin` }, encoding: 'utf8', timeout: 10000,
        });
        assert.equal(run.status, 0, `${what}: ${run.stderr}`);
        assert.equal(run.stderr, '', what);
        assert.match(run.stdout, new RegExp(`^Usage: scripts/${name}\\b`, 'm'), what);
        assert.match(run.stdout.split('\n')[0], /^[A-Z]/, `${what} starts with what the script does`);
        assert.equal(readFileSync(calls, 'utf8'), '', `${what} ran a tool`);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the skip report names each skipped test of a ctest run with its reason', () => {
  const dir = mkdtempSync(join(tmpdir(), 'scripts-skips-'));
  try {
    // GoogleTest's and node --test's ways of saying a test skipped, and a plain pass.
    writeFileSync(join(dir, 'CMakeLists.txt'), `cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME gtest_skip COMMAND sh -c "echo '[ RUN      ] Proxy.Case'; echo 'proxy_test.cpp:64: Skipped'; echo 'port 3000 is taken by pid 42'; echo '[  SKIPPED ] Proxy.Case (0 ms)'")
set_tests_properties(gtest_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME tap_skip COMMAND sh -c "echo 'ok 1 - loop # SKIP port 3000 is taken'; echo '# skipped 1'")
set_tests_properties(tap_skip PROPERTIES SKIP_REGULAR_EXPRESSION "# skipped [1-9]")
add_test(NAME plain COMMAND true)
`);
    const cmake = (args) => {
      const run = spawnSync(args[0], args.slice(1), { cwd: dir, encoding: 'utf8' });
      assert.equal(run.status, 0, `${args.join(' ')}: ${run.stdout}${run.stderr}`);
      return run.stdout;
    };
    const report = (junit) => cmake(['python3', join(__dirname, 'skipped.py'), junit, 'test: suite']);
    cmake(['cmake', '-S', dir, '-B', join(dir, 'b')]);
    cmake(['ctest', '--test-dir', join(dir, 'b'), '--output-junit', join(dir, 'all.xml')]);
    assert.equal(report(join(dir, 'all.xml')), [
      'test: suite: 2 of 3 tests skipped:',
      '  gtest_skip: port 3000 is taken by pid 42',
      '  tap_skip: port 3000 is taken',
      '',
    ].join('\n'));
    cmake(['ctest', '--test-dir', join(dir, 'b'), '-R', 'plain', '--output-junit', join(dir, 'plain.xml')]);
    assert.equal(report(join(dir, 'plain.xml')), 'test: suite: no test skipped, of 1\n');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the install progress of scripts/setup reads apt-get\u2019s summary and its steps', () => {
  // What `apt-get install -q` prints for two packages, as on Debian 12.
  const apt = [
    'Reading package lists...',
    'The following NEW packages will be installed:',
    '  libfoo1 foo-tools',
    '0 upgraded, 2 newly installed, 0 to remove and 0 not upgraded.',
    'Need to get 1,234 kB of archives.',
    'After this operation, 5,678 kB of additional disk space will be used.',
    'Get:1 http://deb.debian.org/debian bookworm/main amd64 libfoo1 amd64 1.0-1 [100 kB]',
    'Get:2 http://deb.debian.org/debian-security bookworm-security/main amd64 foo-tools all 2.0+b1 [1,134 kB]',
    'Fetched 1,234 kB in 0s (10.2 MB/s)',
    'Selecting previously unselected package libfoo1:amd64.',
    'Unpacking libfoo1:amd64 (1.0-1) ...',
    'Setting up libfoo1:amd64 (1.0-1) ...',
    'Setting up foo-tools (2.0+b1) ...',
    'Processing triggers for libc-bin (2.36-9+deb12u9) ...',
    '',
  ].join('\n');
  const run = (tty) => spawnSync('awk', ['-v', `tty=${tty}`, '-f', join(__dirname, 'apt-progress.awk')],
    { input: apt, encoding: 'utf8' });
  const plain = run(0);
  assert.equal(plain.status, 0, plain.stderr);
  assert.equal(plain.stdout, [
    'setup: 2 packages to install (those named and what they need)',
    'setup: downloading 1,234 kB',
    'setup: they will take 5,678 kB of disk',
    'setup: [1/2] downloaded libfoo1',
    'setup: [2/2] downloaded foo-tools',
    'setup: [1/2] set up libfoo1',
    'setup: [2/2] set up foo-tools',
    '',
  ].join('\n'));
  // On a terminal the step line is rewritten in place and ended once.
  const terminal = run(1).stdout;
  assert.match(terminal, /\rsetup: \[2\/2\] set up foo-tools\x1b\[K\n$/);
  assert.equal(terminal.split('\n').length, 5, terminal);
});
