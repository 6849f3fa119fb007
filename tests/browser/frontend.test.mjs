// The demo front end in a real Chromium, served by the real server binary from a copy
// of public/, with the users that the server stores at start-up in the bundled test
// MongoDB server.
//
//   node --test frontend.test.mjs
//   (SERVER_BINARY, MONGOTEST_BINARY, PUBLIC_DIR and ARTIFACT_DIR in the environment)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setFailPoint, startSite, watchForErrors } from './support.mjs';

const { ARTIFACT_DIR } = process.env;
const demoUsers = ['admin', 'user1', 'user2', 'user3'];

let site;

before(async () => {
  for (const name of ['SERVER_BINARY', 'MONGOTEST_BINARY', 'PUBLIC_DIR', 'ARTIFACT_DIR']) {
    assert.ok(process.env[name], `${name} must be set`);
  }
  site = await startSite('frontend');
});

after(async () => {
  await site?.close();
});

// A new page that records console errors and the paths it requested.
async function newPage(options = {}) {
  const page = await site.browser.newPage(options);
  const errors = watchForErrors(page);
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  return { page, errors, requested };
}

const viewOf = (page) => page.locator('main#view');
async function waitForView(page, name) {
  await page.waitForSelector(`main#view[data-view="${name}"]`, { timeout: 15000 });
}
const userNames = (page) => page.locator('ul.users li h2 a').allTextContents();

test('the list shows the four demo users from the database, with kinds and e-mail addresses', async () => {
  const { page, errors, requested } = await newPage({ viewport: { width: 1280, height: 800 } });
  const response = await page.goto(`${site.base}/`);
  assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
  await waitForView(page, 'list');

  assert.deepEqual(await userNames(page), demoUsers);
  const items = page.locator('ul.users li');
  for (let i = 0; i < demoUsers.length; i++) {
    const item = items.nth(i);
    assert.equal(await item.locator('.kinds').textContent(), 'email');
    assert.equal(await item.locator('.emails').textContent(), `${demoUsers[i]}@example.com`);
    assert.equal(await item.locator('.description').textContent(),
      demoUsers[i] === 'admin' ? 'Administration account' : 'user account');
  }
  assert.equal(await page.title(), 'Users');
  assert.equal(await page.locator('h1').textContent(), 'Users');
  // Production pages carry no reload script of the development server.
  assert.equal(await page.locator('script[src*="__devserver"]').count(), 0);

  // The icon comes with the page, so the browser has no reason to ask for /favicon.ico.
  assert.match(await page.locator('link[rel="icon"]').getAttribute('href'), /^data:image\/svg\+xml,/);
  assert.ok(!requested.includes('/favicon.ico'), `requested: ${requested.join(' ')}`);

  mkdirSync(ARTIFACT_DIR, { recursive: true });
  await page.screenshot({ path: join(ARTIFACT_DIR, 'users-list.png'), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a click opens the user\u2019s page without a reload, and a reload of that address shows the same user', async () => {
  const { page, errors } = await newPage();
  await page.goto(`${site.base}/`);
  await waitForView(page, 'list');
  // A marker on the window survives only as long as no page load happens.
  await page.evaluate(() => { window.sameDocument = true; });

  await page.getByRole('link', { name: 'user2', exact: true }).click();
  await waitForView(page, 'user');
  const url = new URL(page.url());
  assert.match(url.pathname, /^\/users\/[0-9a-f-]{36}$/);
  assert.equal(await page.evaluate(() => window.sameDocument), true, 'the click reloaded the page');
  assert.equal(await viewOf(page).locator('h1').textContent(), 'user2');
  assert.equal(await page.title(), 'user2 \u2013 Users');
  const id = decodeURIComponent(url.pathname.slice('/users/'.length));
  assert.equal(await viewOf(page).locator('.facts code').textContent(), id);
  assert.equal(await viewOf(page).locator('.account a[href^="mailto:"]').textContent(), 'user2@example.com');

  await page.reload();
  await waitForView(page, 'user');
  assert.equal(new URL(page.url()).pathname, url.pathname);
  assert.equal(await page.evaluate(() => window.sameDocument), undefined);
  assert.equal(await viewOf(page).locator('h1').textContent(), 'user2');

  // Back to the list through the history, again without a reload.
  await page.evaluate(() => { window.sameDocument = true; });
  await page.goBack();
  await waitForView(page, 'list');
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.evaluate(() => window.sameDocument), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the keyboard reaches and opens a user, and the focus moves to the new view', async () => {
  const { page, errors } = await newPage();
  await page.goto(`${site.base}/`);
  await waitForView(page, 'list');
  const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
  // The skip link, the header link, then each user's name and address in order.
  const seen = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused());
  }
  assert.deepEqual(seen, ['Skip to content', 'Users', 'admin', 'admin@example.com', 'user1']);
  await page.keyboard.press('Enter');
  await waitForView(page, 'user');
  assert.equal(await viewOf(page).locator('h1').textContent(), 'user1');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'view');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an unknown user id and an unknown route show the not-found view', async () => {
  const { page, errors } = await newPage();
  const cases = [
    { path: '/users/00000000-0000-4000-8000-000000000000', text: 'No user has the ID 00000000-0000-4000-8000-000000000000.' },
    { path: '/users/%3Cb%3E', text: 'No user has the ID <b>.' },
    { path: '/no/such/page', text: 'There is no page at /no/such/page.' },
  ];
  for (const { path, text } of cases) {
    const response = await page.goto(`${site.base}${path}`);
    assert.equal(response.status(), 200, path);
    await waitForView(page, 'not-found');
    assert.equal(await viewOf(page).locator('h1').textContent(), 'Not found', path);
    assert.equal(await viewOf(page).locator('p').first().textContent(), text, path);
  }
  // Its link leads back to the list.
  await page.locator('main a', { hasText: 'Back to all users' }).click();
  await waitForView(page, 'list');
  assert.deepEqual(await userNames(page), demoUsers);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the layout fits a phone\u2019s width without sideways scrolling', async () => {
  const { page, errors } = await newPage({ viewport: { width: 360, height: 740 } });
  for (const path of ['/', '/no/such/page']) {
    await page.goto(`${site.base}${path}`);
    await page.waitForSelector('main#view[data-view="list"], main#view[data-view="not-found"]');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, path);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('when /api fails, the page shows a friendly error and recovers on request', async () => {
  const { page, errors } = await newPage();
  // Every "find" fails: the listing raises, and the server closes the connection
  // without an answer.
  setFailPoint(site.dbhost, 'alwaysOn', { failCommands: ['find'], errorCode: 8 });
  try {
    await page.goto(`${site.base}/`);
    await waitForView(page, 'error');
    const alert = viewOf(page).getByRole('alert');
    assert.equal(await alert.locator('h1').textContent(), 'The users could not be loaded');
    const message = await alert.locator('p').textContent();
    assert.match(message, /^The server could not be reached/);
    assert.doesNotMatch(message, /Unexpected token|JSON|TypeError|Failed to fetch/);
  } finally {
    setFailPoint(site.dbhost, 'off');
  }
  await page.getByRole('button', { name: 'Try again' }).click();
  await waitForView(page, 'list');
  assert.deepEqual(await userNames(page), demoUsers);
  // The browser reports the failed request itself; nothing else went wrong.
  assert.deepEqual(errors.filter((e) => !new URL(e.url || 'about:blank').pathname.endsWith('/api')), []);
  await page.close();
});

test('an /api answer that is not the expected JSON shows the error view, not a parse error', async () => {
  const { page, errors } = await newPage();
  const answers = [
    { contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>Users</title>' },
    { contentType: 'application/json', body: '{"users": truncated' },
    { contentType: 'application/json', body: '{"ID": "not a list"}' },
    { contentType: 'application/json', body: '[{"ID": 7, "Name": "x", "Description": "", "Accounts": null}]' },
  ];
  for (const answer of answers) {
    await page.route('**/api', (route) => route.fulfill({ status: 200, ...answer }));
    await page.goto(`${site.base}/`);
    await waitForView(page, 'error');
    const message = await viewOf(page).getByRole('alert').locator('p').textContent();
    assert.match(message, /^The server/, answer.body);
    assert.doesNotMatch(message, /Unexpected token|SyntaxError|JSON\.parse/, answer.body);
    await page.unroute('**/api');
  }
  await page.route('**/api', (route) => route.fulfill({ status: 500, body: 'boom' }));
  await page.goto(`${site.base}/`);
  await waitForView(page, 'error');
  assert.equal(await viewOf(page).getByRole('alert').locator('p').textContent(), 'The server answered with status 500.');
  assert.deepEqual(errors.filter((e) => !new URL(e.url || 'about:blank').pathname.endsWith('/api')), []);
  await page.close();
});

test('an /api answer of null (no users stored) shows an empty list, not an error', async () => {
  const { page, errors } = await newPage();
  await page.route('**/api', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null\n' }));
  await page.goto(`${site.base}/`);
  await waitForView(page, 'list');
  assert.equal(await viewOf(page).locator('p').textContent(), 'No users are stored.');
  assert.deepEqual(errors, []);
  await page.close();
});
