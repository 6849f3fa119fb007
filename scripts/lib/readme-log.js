// The README's example log lines are real ones: for each example block this starts the
// built server (in a temporary folder shown as /srv/app, with DEMOPWD=secret, NO_COLOR=1,
// against the bundled test MongoDB server) and either checks the README's block against
// its lines, with times, durations, addresses and ports masked, or writes the block anew.
//
//   node scripts/lib/readme-log.js BUILD_DIR           checks; exits 1 with both sides
//   node scripts/lib/readme-log.js BUILD_DIR --write   rewrites the blocks in README.md
//
// A block is the first fenced one after the line holding its marker.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

const readmePath = path.join(__dirname, '..', '..', 'README.md');
const shownFolder = '/srv/app';

// Each example: its marker, the settings of its run, the paths asked for in turn (the
// first until it is answered: then the server serves, and its start has been logged),
// what the output must hold before the run ends, how it ends, and which of its lines
// the block shows.
const examples = [
  {
    marker: '<!-- start-up log -->', env: {}, paths: ['/'], holds: () => true, stop: 'SIGKILL', shows: () => true,
  },
  {
    marker: '<!-- access log and stop -->',
    env: { ACCESSLOG: '1' },
    paths: ['/api', '/users/no-such-id'],
    // An access line is written once its answer has gone, so it may come after the answer.
    holds: (text) => text.includes(' GET /users/no-such-id '),
    stop: 'SIGTERM',
    shows: (line) => /\]: http: /.test(line),
  },
];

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

// Resolves once a GET of `target` has been answered, asking again while the server is
// not yet serving.
async function answered(port, child, target, agent, deadline) {
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the server exited (${child.exitCode})`);
    const ok = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port, path: target, agent }, (response) => {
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

// The lines of one real run of `example`, with the temporary folder shown as /srv/app
// and the free port it took as the default one.
async function realRun(buildDir, example) {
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
    for (const name of ['DEVMODE', 'ADMINPWD', 'ACCESSLOG', 'KEEPUSERS', 'DBTIMEOUTMS']) delete env[name];
    Object.assign(env, example.env);
    server = spawn(path.join(buildDir, 'cmd/server/server'), [], { cwd: folder, env, stdio: ['ignore', 'pipe', 'inherit'] });
    const output = collect(server);
    // One kept-alive connection, whatever Node.js's default: the bytes of an answer
    // depend on it.
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    for (const target of example.paths) await answered(port, server, target, agent, Date.now() + 30000);
    for (const deadline = Date.now() + 10000; !example.holds(output.now());) {
      if (Date.now() > deadline) throw new Error(`the server's output lacks what ${example.marker} shows:\n${output.now()}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    agent.destroy();
    server.kill(example.stop);
    const text = await output.ended;
    const real = fs.realpathSync(folder);
    return text.split('\n').filter(Boolean).filter(example.shows)
      .map((l) => l.split(real).join(shownFolder).split(folder).join(shownFolder)
        .replace(new RegExp(`(Server Starting at :) ?${port}$`), '$1 8080'));
  } finally {
    server?.kill('SIGKILL');
    mongotest.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A line with what changes from run to run masked: the time, the milliseconds, a
// request's duration, the database's address and the ports.
function masked(line) {
  return line
    .replace(/^\[(\d+):\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /, '[$1:TIME ')
    .replace(/\) \+\d+(\.\d+)?\/ms\]: /, ') +MS/ms]: ')
    .replace(/ \d+(\.\d+)?(ms|s|us|µs)$/, ' DURATION')
    .replace(/MongoHost \S+$/, 'MongoHost HOST')
    .replace(/(Server Starting at :) ?\d+$/, '$1 PORT')
    .replace(/\b(127\.0\.0\.1|localhost):\d+\b/g, '$1:PORT');
}

// The README's block after `marker`: its lines and where they sit.
function readmeBlock(text, marker) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.includes(marker));
  if (at < 0) throw new Error(`README.md has no line with ${marker}`);
  const open = lines.findIndex((l, i) => i > at && l.startsWith('```'));
  const close = lines.findIndex((l, i) => i > open && l.startsWith('```'));
  if (open < 0 || close < 0) throw new Error(`README.md has no fenced block after ${marker}`);
  return { lines, open, close, block: lines.slice(open + 1, close) };
}

// Resolves with one { marker, readme, real } an example: the README's lines and the
// real ones, both masked.
async function compare(buildDir) {
  const text = fs.readFileSync(readmePath, 'utf8');
  const results = [];
  for (const example of examples) {
    const { block } = readmeBlock(text, example.marker);
    const real = await realRun(buildDir, example);
    results.push({ marker: example.marker, readme: block.map(masked), real: real.map(masked) });
  }
  return results;
}

async function write(buildDir) {
  let text = fs.readFileSync(readmePath, 'utf8');
  for (const example of examples) {
    const { lines, open, close } = readmeBlock(text, example.marker);
    lines.splice(open + 1, close - open - 1, ...(await realRun(buildDir, example)));
    text = lines.join('\n');
  }
  fs.writeFileSync(readmePath, text);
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
    ? write(buildDir).then(() => console.log('readme-log: README.md has the lines of real runs'))
    : compare(buildDir).then((results) => {
      for (const { marker, readme, real } of results) {
        if (JSON.stringify(readme) === JSON.stringify(real)) continue;
        console.log(`README.md after ${marker}:\n${readme.join('\n')}\n\na real run:\n${real.join('\n')}\n`);
        process.exitCode = 1;
      }
    });
  done.catch((error) => {
    console.error(`readme-log: ${error.message}`);
    process.exitCode = 1;
  });
}
