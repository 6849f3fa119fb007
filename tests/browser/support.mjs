// What the browser tests share: free ports, the bundled test MongoDB server, the real
// server binary, a headless Debian Chromium, and fail points set through pymongo.
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Whether nothing listens on `port` of 127.0.0.1 or ::1 right now.
export async function portIsFree(port) {
  for (const host of ['127.0.0.1', '::1']) {
    const probe = createServer();
    const free = await new Promise((resolve) => {
      probe.once('error', (error) => resolve(error.code === 'EADDRNOTAVAIL'));
      probe.listen(port, host, () => resolve(true));
    });
    if (probe.listening) await new Promise((resolve) => probe.close(resolve));
    if (!free) return false;
  }
  return true;
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

export const chromiumArgs = ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A child process whose standard output is collected; `waitFor(text)` resolves with
// the output so far once it holds `text`, and rejects when the child exits first.
export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  let output = '';
  let errors = '';
  const waiters = new Set();
  const check = () => {
    for (const waiter of waiters) {
      if (output.includes(waiter.text)) {
        waiters.delete(waiter);
        clearTimeout(waiter.timer);
        waiter.resolve(output);
      }
    }
  };
  child.stdout.on('data', (chunk) => { output += chunk; check(); });
  child.stderr.on('data', (chunk) => { errors += chunk; });
  child.once('exit', (code, signal) => {
    for (const waiter of waiters) {
      clearTimeout(waiter.timer);
      waiter.reject(new Error(`${command} exited (${code ?? signal}) before "${waiter.text}":\n${output}\n${errors}`));
    }
    waiters.clear();
  });
  return {
    child,
    output: () => output,
    errors: () => errors,
    waitFor(text, timeoutMs = 30000) {
      return new Promise((resolve, reject) => {
        if (output.includes(text)) return resolve(output);
        if (child.exitCode !== null || child.signalCode !== null) {
          return reject(new Error(`${command} has exited:\n${output}\n${errors}`));
        }
        const waiter = { text, resolve, reject };
        waiter.timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error(`no "${text}" from ${command} in ${timeoutMs} ms:\n${output}\n${errors}`));
        }, timeoutMs);
        waiters.add(waiter);
      });
    },
    // Sends `signal` and resolves with { code, signal } once the child has ended.
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null || child.signalCode !== null) {
        return { code: child.exitCode, signal: child.signalCode };
      }
      const ended = once(child, 'exit');
      child.kill(signal);
      const [code, by] = await ended;
      return { code, signal: by };
    },
  };
}

// The bundled test MongoDB server on a free loopback port; resolves with the process
// and its "host:port".
export async function startMongotest(binary) {
  const mongotest = startProcess(binary, ['--port', '0', '--exit-with-parent']);
  const output = await mongotest.waitFor('\n', 20000);
  const match = /^mongotest listening on (\S+)/.exec(output);
  if (!match) throw new Error(`unexpected first line of mongotest: ${output}`);
  return { ...mongotest, host: match[1] };
}

// The server binary in `cwd` on `port`, with the database at `dbhost`; resolves once it
// has logged that it listens.
export async function startServer(binary, { cwd, port, dbhost, env = {} }) {
  const server = startProcess(binary, [], {
    cwd,
    env: { ...process.env, NO_COLOR: '', DEVMODE: '', ...env, PORT: String(port), DBHOST: dbhost },
  });
  await server.waitFor('Server Starting at :', 30000);
  return server;
}

// The front end as a user meets it: a copy of public/ (PUBLIC_DIR) served by the real
// server (SERVER_BINARY) against a fresh mongotest (MONGOTEST_BINARY), and a headless
// Chromium. `env` goes to the server. close() ends all of it and removes the copy.
export async function startSite(name, { env = {} } = {}) {
  const { SERVER_BINARY, MONGOTEST_BINARY, PUBLIC_DIR } = process.env;
  const workdir = mkdtempSync(join(tmpdir(), `${name}-`));
  const site = {
    async close() {
      await this.browser?.close();
      await this.server?.stop('SIGKILL');
      await this.mongotest?.stop();
      rmSync(workdir, { recursive: true, force: true });
    },
  };
  try {
    cpSync(PUBLIC_DIR, join(workdir, 'public'), { recursive: true });
    site.mongotest = await startMongotest(MONGOTEST_BINARY);
    site.dbhost = site.mongotest.host;
    const port = await freePort();
    site.base = `http://127.0.0.1:${port}`;
    site.server = await startServer(SERVER_BINARY, { cwd: workdir, port, dbhost: site.dbhost, env });
    site.browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs });
  } catch (failure) {
    await site.close();
    throw failure;
  }
  return site;
}

// Sets mongotest's "failCommand" fail point through pymongo, a driver of its own:
// `mode` "alwaysOn" with `data`, or "off".
export function setFailPoint(dbhost, mode, data = {}) {
  const script = [
    'import json, sys',
    'from pymongo import MongoClient',
    'client = MongoClient("mongodb://" + sys.argv[1], directConnection=True, serverSelectionTimeoutMS=10000)',
    'command = {"configureFailPoint": "failCommand", "mode": sys.argv[2]}',
    'data = json.loads(sys.argv[3])',
    'if data: command["data"] = data',
    'client.admin.command(command)',
  ].join('\n');
  execFileSync(process.env.PYTHON3 ?? 'python3', ['-c', script, dbhost, mode, JSON.stringify(data)], { stdio: 'pipe' });
}

// Collects a page's console errors and uncaught exceptions.
export function watchForErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push({ text: error.message, url: '' }));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push({ text: message.text(), url: message.location().url ?? '' });
  });
  return errors;
}
