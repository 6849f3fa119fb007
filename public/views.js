// The views of the front end, built as DOM nodes (never as HTML text, so that names and
// descriptions show as written). Each returns { title, nodes } for the main element.

import { emailsOf, kindsOf } from './api.js';

// element('a', { href: '/' }, 'text', otherNode): attributes, then children.
export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children.filter((child) => child !== null && child !== undefined));
  return node;
}

export const userPath = (user) => `/users/${encodeURIComponent(user.ID)}`;
const link = (href, text) => element('a', { href, 'data-link': '' }, text);
const mailLink = (address) => element('a', { href: `mailto:${address}` }, address);
const orNone = (text) => (text === '' ? element('span', { class: 'none' }, 'none') : text);

function joinedNodes(items, separator = ', ') {
  const nodes = [];
  items.forEach((item, i) => {
    if (i > 0) nodes.push(separator);
    nodes.push(item);
  });
  return nodes;
}

export function listView(users) {
  const heading = element('h1', {}, 'Users');
  if (users.length === 0) {
    return { title: 'Users', nodes: [heading, element('p', {}, 'No users are stored.')] };
  }
  const list = element('ul', { class: 'users' });
  for (const user of users) {
    const kinds = kindsOf(user);
    const emails = emailsOf(user);
    list.append(element('li', { class: 'user' },
      element('h2', {}, link(userPath(user), user.Name)),
      element('p', { class: 'description' }, orNone(user.Description)),
      element('dl', {},
        element('dt', {}, 'Accounts'),
        element('dd', { class: 'kinds' }, kinds.length ? kinds.join(', ') : orNone('')),
        element('dt', {}, 'E-mail'),
        element('dd', { class: 'emails' }, ...(emails.length ? joinedNodes(emails.map(mailLink)) : [orNone('')])))));
  }
  const count = element('p', { class: 'count' }, users.length === 1 ? '1 user' : `${users.length} users`);
  return { title: 'Users', nodes: [heading, count, list] };
}

function accountView(account) {
  const data = Object.entries(account.Data ?? {});
  const entries = data.length === 0
    ? element('p', { class: 'none' }, 'No data.')
    : element('dl', {}, ...data.flatMap(([key, value]) => [
      element('dt', {}, key),
      element('dd', {}, key === 'email' && value !== '' ? mailLink(value) : orNone(value)),
    ]));
  return element('li', { class: 'account' }, element('h3', {}, account.Kind || 'account'), entries);
}

export function userView(user) {
  const accounts = user.Accounts ?? [];
  return {
    title: `${user.Name} \u2013 Users`,
    nodes: [
      element('p', { class: 'back' }, link('/', '\u2190 All users')),
      element('h1', {}, user.Name),
      element('p', { class: 'description' }, orNone(user.Description)),
      element('dl', { class: 'facts' },
        element('dt', {}, 'ID'), element('dd', {}, element('code', {}, user.ID))),
      element('h2', {}, 'Accounts'),
      accounts.length === 0
        ? element('p', { class: 'none' }, 'This user has no accounts.')
        : element('ul', { class: 'accounts' }, ...accounts.map(accountView)),
    ],
  };
}

// `what` says what was asked for: a user ID that no user has, or a path.
export function notFoundView(what) {
  const text = what.id !== undefined
    ? ['No user has the ID ', element('code', {}, what.id), '.']
    : ['There is no page at ', element('code', {}, what.path), '.'];
  return {
    title: 'Not found \u2013 Users',
    nodes: [
      element('h1', {}, 'Not found'),
      element('p', {}, ...text),
      element('p', {}, link('/', 'Back to all users')),
    ],
  };
}

// `retry` is called when the reader asks to load again.
export function errorView(message, retry) {
  const button = element('button', { type: 'button' }, 'Try again');
  button.addEventListener('click', retry);
  return {
    title: 'Error \u2013 Users',
    nodes: [
      element('div', { role: 'alert' },
        element('h1', {}, 'The users could not be loaded'),
        element('p', {}, message)),
      element('p', {}, button),
    ],
  };
}

export function loadingView() {
  return { title: 'Users', nodes: [element('p', { class: 'status', role: 'status' }, 'Loading\u2026')] };
}

// Shown in place of the current view while /api is slow; `giveUpMs` is how long the page
// waits in all before it shows the error view.
export function slowView({ giveUpMs }) {
  const seconds = Math.round(giveUpMs / 1000);
  return {
    title: 'Users',
    nodes: [
      element('p', { class: 'status', role: 'status' }, 'Loading\u2026 The server is slow to answer.'),
      element('p', { class: 'none' }, `The page waits up to ${seconds} seconds in all before it gives up.`),
    ],
  };
}
