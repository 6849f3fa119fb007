// The README's example of what a start prints is a real start: this starts the built
// server once (in a temporary folder shown as /srv/app, with DEMOPWD=secret, NO_COLOR=1,
// against the bundled test MongoDB server) and either checks the README's block against
// it, with times, addresses and ports masked, or writes the block anew.
//
//   node scripts/lib/readme-log.js BUILD_DIR           checks; exits 1 with both sides
//   node scripts/lib/readme-log.js BUILD_DIR --write   rewrites the block in README.md
//
// The block is the first fenced one after the line holding `marker`.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

const readmePath = path.join(__dirname, '..', '..', 'README.md');
const marker = '<!-- start-up log -->';
const shownFolder = '/srv/app';

// The first line of a child's standard output, or all of it once it has ended.
function collect(child) {
  let text = '';
  const ended = new Promise((resolve) => child.stdout.on('end', () => resolve(text)));
  child.stdout.on('data', (chunk) => { text += chunk; });
  const firstLine = new Promise((resolve, reject) => {
    child.stdout.on('data', () => { if (text.includes('\n')) resolve(text.split('\n')[0]); });
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} exited (${code}): ${text}`)));
  });
  return { firstLine, ended, now: () => text };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One answered GET of "/" shows that the server is serving, so every line of its start
// has been written by then.
async function answered(port, child, deadline) {
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the server exited (${child.exitCode})`);
    const ok = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port, path: '/' }, (response) => {
        response.resume();
        response.on('end', () => resolve(true));
      });
      request.on('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error('the server did not answer in time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The lines of one real start, with the temporary folder shown as /srv/app and the
// free port it took as the default one.
async function realStart(buildDir) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'readme-log-'));
  fs.mkdirSync(path.join(folder, 'public'));
  fs.writeFileSync(path.join(folder, 'public', 'index.html'), '<!doctype html>\n');
  const mongotest = spawn(path.join(buildDir, 'tools/mongotest/mongotest'), ['--port', '0', '--exit-with-parent'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let server;
  try {
    const line = await collect(mongotest).firstLine;
    const dbhost = /^mongotest listening on (\S+)/.exec(line)?.[1];
    if (!dbhost) throw new Error(`unexpected first line of mongotest: ${line}`);
    const port = await freePort();
    const env = { ...process.env, NO_COLOR: '1', DEMOPWD: 'secret', DBHOST: dbhost, PORT: String(port) };
    for (const name of ['DEVMODE', 'ADMINPWD']) delete env[name];
    server = spawn(path.join(buildDir, 'cmd/server/server'), [], { cwd: folder, env, stdio: ['ignore', 'pipe', 'inherit'] });
    const output = collect(server);
    await answered(port, server, Date.now() + 30000);
    server.kill('SIGKILL');
    const text = await output.ended;
    const real = fs.realpathSync(folder);
    return text.split('\n').filter(Boolean).map((l) => l.split(real).join(shownFolder).split(folder).join(shownFolder)
      .replace(new RegExp(`(Server Starting at :) ?${port}$`), '$1 8080'));
  } finally {
    server?.kill('SIGKILL');
    mongotest.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A line with what changes from start to start masked: the time, the milliseconds, the
// database's address and the port.
function masked(line) {
  return line
    .replace(/^\[(\d+):\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /, '[$1:TIME ')
    .replace(/\) \+\d+(\.\d+)?\/ms\]: /, ') +MS/ms]: ')
    .replace(/MongoHost \S+$/, 'MongoHost HOST')
    .replace(/(Server Starting at :) ?\d+$/, '$1 PORT')
    .replace(/\b(127\.0\.0\.1|localhost):\d+\b/g, '$1:PORT');
}

// The README's block: its lines and where they sit.
function readmeBlock(text) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.includes(marker));
  if (at < 0) throw new Error(`README.md has no line with ${marker}`);
  const open = lines.findIndex((l, i) => i > at && l.startsWith('```'));
  const close = lines.findIndex((l, i) => i > open && l.startsWith('```'));
  if (open < 0 || close < 0) throw new Error(`README.md has no fenced block after ${marker}`);
  return { lines, open, close, block: lines.slice(open + 1, close) };
}

// Resolves with { readme, real }: the README's lines and the real ones, both masked.
async function compare(buildDir) {
  const { block } = readmeBlock(fs.readFileSync(readmePath, 'utf8'));
  const real = await realStart(buildDir);
  return { readme: block.map(masked), real: real.map(masked) };
}

async function write(buildDir) {
  const { lines, open, close } = readmeBlock(fs.readFileSync(readmePath, 'utf8'));
  const real = await realStart(buildDir);
  lines.splice(open + 1, close - open - 1, ...real);
  fs.writeFileSync(readmePath, lines.join('\n'));
}

module.exports = { compare, masked };

if (require.main === module) {
  const [given, mode] = process.argv.slice(2);
  const buildDir = given && !given.startsWith('-') ? path.resolve(given) : given;
  if (!buildDir || buildDir === '--help' || buildDir === '-h' || (mode && mode !== '--write')) {
    console.log('Usage: node scripts/lib/readme-log.js BUILD_DIR [--write]');
    process.exit(buildDir === '--help' || buildDir === '-h' ? 0 : 2);
  }
  const done = mode === '--write'
    ? write(buildDir).then(() => console.log('readme-log: README.md has the lines of a real start'))
    : compare(buildDir).then(({ readme, real }) => {
      if (JSON.stringify(readme) === JSON.stringify(real)) return;
      console.log(`README.md:\n${readme.join('\n')}\n\na real start:\n${real.join('\n')}`);
      process.exitCode = 1;
    });
  done.catch((error) => {
    console.error(`readme-log: ${error.message}`);
    process.exitCode = 1;
  });
}
