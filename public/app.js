// The demo front end: lists the users from /api and shows one user at /users/<id>.
// Routes live in the browser; the server answers every path that names no file with
// this page.

const view = document.getElementById('view');

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  for (const child of children) node.append(child);
  return node;
}

async function fetchUsers() {
  const response = await fetch('/api');
  if (!response.ok) throw new Error(`/api answered ${response.status}`);
  return (await response.json()) ?? [];
}

function emailOf(user) {
  const account = (user.Accounts ?? []).find((a) => a.Kind === 'email');
  return account?.Data?.email ?? '';
}

function renderList(users) {
  if (users.length === 0) return element('p', {}, 'No users are stored.');
  const list = element('ul', { class: 'users' });
  for (const user of users) {
    list.append(element('li', {},
      element('a', { href: `/users/${encodeURIComponent(user.ID)}`, 'data-link': '' }, user.Name),
      element('span', { class: 'description' }, user.Description)));
  }
  return list;
}

function renderUser(user) {
  if (!user) return element('p', { class: 'error' }, 'No such user.');
  return element('section', {},
    element('h1', {}, user.Name),
    element('dl', {},
      element('dt', {}, 'Description'), element('dd', {}, user.Description),
      element('dt', {}, 'E-mail'), element('dd', {}, emailOf(user)),
      element('dt', {}, 'ID'), element('dd', {}, user.ID)));
}

async function render() {
  try {
    const users = await fetchUsers();
    const match = location.pathname.match(/^\/users\/([^/]+)$/);
    const content = match
      ? renderUser(users.find((u) => u.ID === decodeURIComponent(match[1])))
      : renderList(users);
    view.replaceChildren(content);
  } catch (error) {
    view.replaceChildren(element('p', { class: 'error' }, `Could not load users: ${error.message}`));
  }
}

document.addEventListener('click', (event) => {
  const link = event.target.closest('a[data-link]');
  if (!link) return;
  event.preventDefault();
  history.pushState(null, '', link.getAttribute('href'));
  render();
});
window.addEventListener('popstate', render);
render();
