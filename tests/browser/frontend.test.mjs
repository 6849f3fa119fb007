// The demo front end in a real Chromium, served by the real server binary from a copy
// of public/: a deep link loads the single-page application, its module script and
// style sheet arrive with types the browser accepts, and the script runs.
//
//   node --test frontend.test.mjs   (SERVER_BINARY, MONGOTEST_BINARY and PUBLIC_DIR in
//                                    the environment)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const serverBinary = process.env.SERVER_BINARY;
const mongotestBinary = process.env.MONGOTEST_BINARY;
const publicDir = process.env.PUBLIC_DIR;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

// Starts the test database on a free port; resolves with the child and its host text.
function startDatabase() {
  const child = spawn(mongotestBinary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('mongotest did not start in 10 s')), 10000);
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const listening = /mongotest listening on (\S+)/.exec(seen);
      if (listening) {
        clearTimeout(timer);
        resolve({ child, host: listening[1] });
      }
    });
    child.once('exit', (code) => reject(new Error(`mongotest exited with ${code}: ${seen}`)));
  });
}

// Starts the server and resolves once it logs that it is about to listen.
function startServer(workdir, port, dbhost) {
  const child = spawn(serverBinary, [], {
    cwd: workdir,
    env: { ...process.env, PORT: String(port), DEVMODE: '', DBHOST: dbhost },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start in 20 s')), 20000);
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.includes('Server Starting at :')) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${seen}`)));
  });
}

let workdir;
let database;
let server;
let browser;
let base;

before(async () => {
  assert.ok(serverBinary, 'SERVER_BINARY must name the server binary');
  assert.ok(mongotestBinary, 'MONGOTEST_BINARY must name the test database binary');
  assert.ok(publicDir, 'PUBLIC_DIR must name the front end folder');
  workdir = mkdtempSync(join(tmpdir(), 'frontend-'));
  cpSync(publicDir, join(workdir, 'public'), { recursive: true });
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  database = await startDatabase();
  server = await startServer(workdir, port, database.host);
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGKILL');
  database?.child.kill('SIGTERM');
  if (workdir) rmSync(workdir, { recursive: true, force: true });
});

test('a client-side route loads the application, which then renders its view', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const assets = new Map();
  page.on('response', (response) => {
    const path = new URL(response.url()).pathname;
    if (path === '/app.js' || path === '/app.css') assets.set(path, response);
  });

  const response = await page.goto(`${base}/users/7`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
  assert.equal(await page.title(), 'Users');

  // The module script replaces the placeholder once it has run.
  await page.waitForFunction(() => document.getElementById('view').textContent !== 'Loading…',
    null, { timeout: 10000 });

  assert.equal(assets.get('/app.js')?.status(), 200);
  assert.match(assets.get('/app.js').headers()['content-type'], /^text\/javascript/);
  assert.equal(assets.get('/app.css')?.status(), 200);
  assert.match(assets.get('/app.css').headers()['content-type'], /^text\/css/);
  // The style sheet was applied: the header bar has its dark background.
  const background = await page.$eval('header', (h) => getComputedStyle(h).backgroundColor);
  assert.equal(background, 'rgb(29, 35, 48)');
  assert.deepEqual(errors, []);
  await page.close();
});
