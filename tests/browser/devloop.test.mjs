// The developer loop end to end: scripts/dev with the real server binary in developer
// mode, the bundled test MongoDB server and the development server for a temporary copy
// of public/. A Chromium page opened through the server's port reloads when a file of
// that copy changes, which needs the server's reverse proxy to pass the development
// server's event stream on while it is still open.
//
//   node --test devloop.test.mjs   (BUILD_DIR and PUBLIC_DIR in the environment)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumArgs, chromiumPath, freePort, portIsFree, startProcess, watchForErrors } from './support.mjs';

const { BUILD_DIR, PUBLIC_DIR } = process.env;
const devScript = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'dev');

test('scripts/dev reloads open pages on a change under public/ and stops all its parts', async (t) => {
  assert.ok(BUILD_DIR && PUBLIC_DIR, 'BUILD_DIR and PUBLIC_DIR must be set');
  if (!(await portIsFree(3000))) {
    t.skip('port 3000, where developer mode looks for the development server, is taken');
    return;
  }
  const workdir = mkdtempSync(join(tmpdir(), 'devloop-'));
  const publicCopy = join(workdir, 'public');
  const scratch = join(workdir, 'tmp');  // the script's own temporary folder goes here
  cpSync(PUBLIC_DIR, publicCopy, { recursive: true });
  mkdirSync(scratch);
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, PORT: String(port), TMPDIR: scratch, NO_COLOR: '1' };
  delete env.DBHOST;
  delete env.DEVMODE;

  const dev = startProcess(devScript, ['--build-dir', BUILD_DIR, '--public', publicCopy], { env });
  let browser;
  try {
    const started = await dev.waitFor('Server Starting at :', 30000);
    assert.match(started, /\]: Developer mode\n/);
    const mongotestHost = /test MongoDB server at (\S+)/.exec(dev.errors())?.[1];
    assert.ok(mongotestHost, dev.errors());

    browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs });
    const page = await browser.newPage();
    const errors = watchForErrors(page);
    const streamOpen = page.waitForResponse((r) => r.url().endsWith('/__devserver/events'), { timeout: 15000 });
    await page.goto(`${base}/users/some-route`);
    const stream = await streamOpen;
    assert.equal(stream.status(), 200);
    assert.match(stream.headers()['content-type'], /^text\/event-stream/);
    assert.equal(await page.locator('script[src="/__devserver/reload.js"]').count(), 1);

    const cases = [
      {
        what: 'a style sheet',
        change: () => appendFileSync(join(publicCopy, 'app.css'), '\nheader { background: rgb(12, 34, 56); }\n'),
        shows: () => page.$eval('header', (h) => getComputedStyle(h).backgroundColor),
        expected: 'rgb(12, 34, 56)',
      },
      {
        what: 'the entry page',
        change: () => {
          const path = join(publicCopy, 'index.html');
          writeFileSync(path, readFileSync(path, 'utf8').replace('</body>', '<p id="marker">changed</p>\n</body>'));
        },
        shows: () => page.locator('#marker').textContent(),
        expected: 'changed',
      },
      {
        what: 'a file in a new folder',
        change: () => {
          mkdirSync(join(publicCopy, 'extra'));
          writeFileSync(join(publicCopy, 'extra', 'note.txt'), 'new\n');
        },
        shows: () => page.locator('#marker').textContent(),
        expected: 'changed',
      },
    ];
    for (const c of cases) {
      await page.evaluate(() => { window.beforeTheChange = true; });
      // The next page's event stream must be open before the change is made.
      const reopened = page.waitForResponse((r) => r.url().endsWith('/__devserver/events'), { timeout: 10000 });
      const reloaded = page.waitForEvent('load', { timeout: 10000 });
      const changedAt = Date.now();
      c.change();
      await reloaded;
      t.diagnostic(`${c.what}: the page reloaded ${Date.now() - changedAt} ms after the change`);
      assert.equal(await page.evaluate(() => window.beforeTheChange), undefined, c.what);
      assert.equal(await c.shows(), c.expected, c.what);
      await reopened;
    }
    assert.deepEqual(errors, []);

    // The reload script is the development server's: the files themselves hold none.
    assert.doesNotMatch(readFileSync(join(publicCopy, 'index.html'), 'utf8'), /__devserver/);

    const { code } = await dev.stop('SIGTERM');
    assert.equal(code, 143, 'the exit status is the server\u2019s, ended by SIGTERM');
    const [mongotestAddress, mongotestPort] = mongotestHost.split(':');
    assert.equal(mongotestAddress, '127.0.0.1');
    for (const p of [3000, port, Number(mongotestPort)]) {
      assert.ok(await portIsFree(p), `port ${p} is still taken after the stop`);
    }
    assert.deepEqual(readdirSync(scratch), [], 'the temporary folder was not removed');
  } finally {
    await browser?.close();
    await dev.stop('SIGKILL');
    rmSync(workdir, { recursive: true, force: true });
  }
});

// The processes below `pid`, with their command lines.
function descendants(pid) {
  const found = [];
  let children = '';
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8');
  } catch {
    return found;
  }
  for (const child of children.split(' ').filter(Boolean).map(Number)) {
    let command = '';
    try {
      command = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').join(' ').trim();
    } catch { /* ended meanwhile */ }
    found.push({ pid: child, command }, ...descendants(child));
  }
  return found;
}

test('scripts/dev prints the address to open last, and names the part that ends by itself', async (t) => {
  assert.ok(BUILD_DIR && PUBLIC_DIR, 'BUILD_DIR and PUBLIC_DIR must be set');
  if (!(await portIsFree(3000))) {
    t.skip('port 3000, where developer mode looks for the development server, is taken');
    return;
  }
  // Each part, how to tell its process, and the exit status of scripts/dev after it
  // was killed: the server's own, or 143 when the script stopped the server.
  const parts = [
    { name: 'the test MongoDB server', command: /\/mongotest --port 0/, exit: 143 },
    { name: 'the development server (port 3000)', command: /devserver\.mjs/, exit: 143 },
    { name: 'the server', command: /\/cmd\/server\/server$/, exit: 137 },
  ];
  for (const part of parts) {
    const port = await freePort();
    const env = { ...process.env, PORT: String(port), NO_COLOR: '1' };
    delete env.DBHOST;
    delete env.DEVMODE;
    const dev = startProcess(devScript, ['--build-dir', BUILD_DIR, '--public', PUBLIC_DIR], { env });
    let started = [];
    try {
      const address = `dev: open http://localhost:${port}/`;
      const output = await dev.waitFor(address, 30000);
      const lines = output.trimEnd().split('\n');
      assert.ok(lines.at(-1).startsWith(address), `not the last line:\n${output}`);
      assert.ok(lines.findIndex((l) => l.includes('Server Starting at :')) < lines.length - 1, output);
      assert.doesNotMatch(output, /http:\/\/localhost:3000/, 'the development server\u2019s address is not one to open');

      started = descendants(dev.child.pid);
      const victim = started.find((p) => part.command.test(p.command));
      assert.ok(victim, `no process of ${part.name}: ${JSON.stringify(started)}`);
      process.kill(victim.pid, 'SIGKILL');
      const { code } = await new Promise((resolve, reject) => {
        if (dev.child.exitCode !== null) return resolve({ code: dev.child.exitCode });
        const timer = setTimeout(() => reject(new Error(`scripts/dev did not end after ${part.name} was killed:\n` +
          `${dev.output()}\n${dev.errors()}\n${JSON.stringify(descendants(dev.child.pid))}`)), 30000);
        dev.child.once('exit', (c) => { clearTimeout(timer); resolve({ code: c }); });
      });
      assert.match(dev.errors(), new RegExp(`dev: ${part.name.replace(/[()]/g, '\\$&')} ended by itself ` +
        '\\(killed by signal 9\\); stopping the others'), part.name);
      assert.equal(code, part.exit, part.name);
      for (const p of [3000, port]) assert.ok(await portIsFree(p), `port ${p} is still taken after ${part.name} ended`);
    } finally {
      await dev.stop('SIGKILL');
      // A failed check leaves no part behind to hold the ports.
      for (const { pid } of started) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
      }
    }
  }
});
