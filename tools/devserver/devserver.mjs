// The front-end development server: serves a folder (public/) on local port 3000 the
// way the production server does (a path that names no file gets index.html), and
// reloads every open page when a file under the folder changes. The pages learn of
// changes through Server-Sent Events, a plain long-lived HTTP answer, because the
// server's reverse proxy in developer mode forwards no connection upgrades.
//
//   node tools/devserver/devserver.mjs [--root DIR] [--port N]
//
// Defaults: public/ under the working directory, port 3000. It listens on 127.0.0.1
// and ::1 only. Plain Node.js (18 or later), no packages. SIGINT or SIGTERM end it
// with status 0. Only HTML pages that it serves carry its reload script; nothing of it
// is written into the folder.
import { createServer } from 'node:http';
import { createReadStream, readdirSync, statSync, watch } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const options = { root: 'public', port: 3000 };
for (let i = 2; i < process.argv.length; i += 2) {
  const [name, value] = [process.argv[i], process.argv[i + 1]];
  if (name === '--root' && value) options.root = value;
  else if (name === '--port' && /^\d+$/.test(value ?? '')) options.port = Number(value);
  else {
    console.error('usage: devserver.mjs [--root DIR] [--port N]');
    process.exit(2);
  }
}
const root = resolve(options.root);

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/vnd.microsoft.icon',
  '.txt': 'text/plain; charset=utf-8',
  '.map': 'application/json',
  '.woff2': 'font/woff2',
};

// The dev server's own paths, under a prefix that no front-end file uses.
const ownPrefix = '/__devserver/';
const eventsPath = `${ownPrefix}events`;
const clientPath = `${ownPrefix}reload.js`;

// The page's side: reload on a change; after the dev server itself restarted (a new
// start id on reconnection), reload too, since files may have changed meanwhile.
const clientScript = `// Injected by the development server only.
const events = new EventSource(${JSON.stringify(eventsPath)});
let started = null;
events.addEventListener('hello', (event) => {
  if (started !== null && started !== event.data) location.reload();
  started = event.data;
});
events.addEventListener('change', () => location.reload());
`;
const injection = `<script type="module" src="${clientPath}"></script>`;
const startId = `${process.pid}-${Date.now()}`;

// --- change notification -----------------------------------------------------------

const listeners = new Set();  // open event-stream answers

function broadcast(event, data) {
  for (const response of listeners) response.write(`event: ${event}\ndata: ${data}\n\n`);
}

// fs.watch is not recursive on Linux before Node.js 20, so every folder gets a watcher
// of its own; a change rescans for folders that came or went.
const watchers = new Map();  // folder → FSWatcher
let pending = null;
const changed = new Set();

function scheduleChange(path) {
  changed.add(path);
  if (pending) return;
  // Editors write a file in several steps; one reload for all of them.
  pending = setTimeout(() => {
    pending = null;
    const paths = [...changed].sort();
    changed.clear();
    watchTree();
    console.log(`devserver: changed ${paths.join(', ')}`);
    broadcast('change', JSON.stringify(paths));
  }, 40);
}

function watchFolder(folder) {
  if (watchers.has(folder)) return;
  try {
    const watcher = watch(folder, (_, name) => {
      scheduleChange(name ? join(folder, name.toString()).slice(root.length) || '/' : folder.slice(root.length) || '/');
    });
    watcher.on('error', () => {
      watcher.close();
      watchers.delete(folder);
    });
    watchers.set(folder, watcher);
  } catch {
    // A folder that vanished between listing and watching.
  }
}

function watchTree() {
  const seen = new Set();
  const visit = (folder) => {
    seen.add(folder);
    watchFolder(folder);
    let entries = [];
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) if (entry.isDirectory()) visit(join(folder, entry.name));
  };
  visit(root);
  for (const [folder, watcher] of watchers) {
    if (!seen.has(folder)) {
      watcher.close();
      watchers.delete(folder);
    }
  }
}

// --- answers -------------------------------------------------------------------------

function sendEvents(request, response) {
  response.writeHead(200, {
    'Content-Type': 'text/event-stream',
    'Cache-Control': 'no-store',
    // Tells buffering proxies (nginx) to pass the stream on as it comes.
    'X-Accel-Buffering': 'no',
  });
  response.write(`retry: 500\nevent: hello\ndata: ${startId}\n\n`);
  listeners.add(response);
  // A comment now and then keeps idle proxies and the browser from giving up.
  const keepAlive = setInterval(() => response.write(': keep-alive\n\n'), 15000);
  const forget = () => {
    clearInterval(keepAlive);
    listeners.delete(response);
  };
  request.on('close', forget);
  response.on('close', forget);
}

// The file that `pathname` names under the root, or null when it leaves the root.
function fileFor(pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const path = normalize(join(root, decoded));
  return path === root || path.startsWith(root + sep) ? path : null;
}

async function sendFile(request, response, path, status = 200) {
  const type = types[extname(path).toLowerCase()] ?? 'application/octet-stream';
  const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
  if (type.startsWith('text/html')) {
    // The reload script goes into the page as served, never into the file.
    let html = await readFile(path, 'utf8');
    html = /<\/head>/i.test(html) ? html.replace(/<\/head>/i, `${injection}\n</head>`) : injection + html;
    const body = Buffer.from(html);
    response.writeHead(status, { ...headers, 'Content-Length': body.length });
    response.end(request.method === 'HEAD' ? undefined : body);
    return;
  }
  const info = await stat(path);
  response.writeHead(status, { ...headers, 'Content-Length': info.size });
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  createReadStream(path).on('error', () => response.destroy()).pipe(response);
}

function isFile(path) {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

async function handle(request, response) {
  const { pathname } = new URL(request.url, 'http://localhost');
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
    response.end('Method not allowed\n');
    return;
  }
  if (pathname === eventsPath) return sendEvents(request, response);
  if (pathname === clientPath) {
    response.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
    response.end(request.method === 'HEAD' ? undefined : clientScript);
    return;
  }
  const path = fileFor(pathname);
  if (path !== null && isFile(path)) return sendFile(request, response, path);
  if (path !== null && isFile(join(path, 'index.html'))) return sendFile(request, response, join(path, 'index.html'));
  // As in production: a path that names no file is one of the application's routes.
  const entry = join(root, 'index.html');
  if (isFile(entry)) return sendFile(request, response, entry);
  response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  response.end('Not found\n');
}

function onRequest(request, response) {
  handle(request, response).catch((error) => {
    console.error(`devserver: ${request.url}: ${error.message}`);
    if (!response.headersSent) response.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
    response.end();
  });
}

// --- start and stop --------------------------------------------------------------------

if (!isFile(join(root, 'index.html'))) {
  console.error(`devserver: no index.html in ${root}`);
  process.exit(1);
}
watchTree();

const servers = [];
async function listen(host) {
  const server = createServer(onRequest);
  server.keepAliveTimeout = 5000;
  await new Promise((resolveListen, rejectListen) => {
    server.once('error', rejectListen);
    server.listen(options.port, host, resolveListen);
  });
  servers.push(server);
}
try {
  await listen('127.0.0.1');
} catch (error) {
  console.error(`devserver: cannot listen on 127.0.0.1:${options.port}: ${error.message}`);
  process.exit(1);
}
try {
  await listen('::1');
} catch (error) {
  // A machine without IPv6 loopback: 127.0.0.1 alone serves "localhost".
  if (error.code !== 'EADDRNOTAVAIL' && error.code !== 'EAFNOSUPPORT') {
    console.error(`devserver: cannot listen on [::1]:${options.port}: ${error.message}`);
    process.exit(1);
  }
}
// No address here: pages are opened through the server in developer mode, which has /api.
console.log(`devserver: serving ${root} on port ${options.port} for the server, reloading pages on changes`);

function stop() {
  for (const watcher of watchers.values()) watcher.close();
  for (const response of listeners) response.end();
  for (const server of servers) {
    server.close();
    server.closeAllConnections?.();
  }
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
