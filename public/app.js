// The demo front end: the users from /api as a list at "/" and one user at
// "/users/<id>". Routes live in the browser: links change the address through the
// History API, and the server answers every path that names no file with this page,
// so a reload of any route works.

import { ApiError, fetchUsers, timeLimits } from './api.js';
import { errorView, listView, loadingView, notFoundView, slowView, userView } from './views.js';

const view = document.getElementById('view');

// The route of a path: { name: 'list' }, { name: 'user', id } or { name: 'not-found' }.
function routeOf(pathname) {
  if (pathname === '/' || pathname === '/index.html') return { name: 'list' };
  const user = /^\/users\/([^/]+)\/?$/.exec(pathname);
  if (user) {
    try {
      return { name: 'user', id: decodeURIComponent(user[1]) };
    } catch {
      return { name: 'not-found' };
    }
  }
  return { name: 'not-found' };
}

function show(name, { title, nodes }, { focus }) {
  view.dataset.view = name;
  view.replaceChildren(...nodes);
  document.title = title;
  // After a navigation the reader's focus moves to the new content, as a page load
  // would put it at the top.
  if (focus) view.focus({ preventScroll: true });
}

let renderCount = 0;
// The fetch of the latest render; a newer render stops it, so that a reader who moves
// on holds no connection to a stuck server.
let loading = null;

async function render({ focus = false } = {}) {
  const current = ++renderCount;
  loading?.abort();
  loading = null;
  const route = routeOf(location.pathname);
  if (route.name === 'not-found') {
    show('not-found', notFoundView({ path: location.pathname }), { focus });
    return;
  }
  if (!view.dataset.view) show('loading', loadingView(), { focus: false });
  const limits = timeLimits();
  const slow = setTimeout(() => {
    if (current === renderCount) show('slow', slowView(limits), { focus: false });
  }, limits.slowMs);
  loading = new AbortController();
  try {
    const users = await fetchUsers({ signal: loading.signal, giveUpMs: limits.giveUpMs });
    if (current !== renderCount) return;  // a later navigation took over
    if (route.name === 'list') {
      show('list', listView(users), { focus });
      return;
    }
    const user = users.find((u) => u.ID === route.id);
    show(user ? 'user' : 'not-found', user ? userView(user) : notFoundView({ id: route.id }), { focus });
  } catch (error) {
    if (current !== renderCount) return;
    const message = error instanceof ApiError ? error.message : 'Something went wrong while showing the users.';
    console.warn('Loading /api failed:', error instanceof ApiError ? error.detail : error);
    show('error', errorView(message, () => render({ focus: true })), { focus });
  } finally {
    clearTimeout(slow);
  }
}

function navigate(path) {
  if (path !== location.pathname + location.search) history.pushState(null, '', path);
  window.scrollTo(0, 0);
  render({ focus: true });
}

// Plain left clicks on the application's own links; a click with a modifier (new tab,
// new window) goes to the browser as usual.
document.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const link = event.target.closest('a[data-link]');
  if (!link) return;
  const url = new URL(link.href);
  if (url.origin !== location.origin) return;
  event.preventDefault();
  navigate(url.pathname + url.search);
});
window.addEventListener('popstate', () => render({ focus: true }));
render();
