// The front end while the database holds every listing: a mongotest fail point blocks
// each "find", the page first says the server is slow, then shows the error view once
// its own time limit has passed. The page's limits are shortened through
// `globalThis.apiTimeLimits`, and the server's (60 s) through DBTIMEOUTMS, so that each
// case takes seconds.
//
//   node --test slowdb.test.mjs
//   (SERVER_BINARY, MONGOTEST_BINARY, PUBLIC_DIR and ARTIFACT_DIR in the environment)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setFailPoint, startSite, watchForErrors } from './support.mjs';

const { ARTIFACT_DIR } = process.env;

// How long the server waits for the database here before it gives up on a listing.
const serverGivesUpMs = 4000;
let site;

before(async () => {
  for (const name of ['SERVER_BINARY', 'MONGOTEST_BINARY', 'PUBLIC_DIR', 'ARTIFACT_DIR']) {
    assert.ok(process.env[name], `${name} must be set`);
  }
  site = await startSite('slowdb', { env: { DBTIMEOUTMS: String(serverGivesUpMs) } });
});

after(async () => {
  await site?.close();
});

// A page with the given time limits that records, from the start of its navigation, the
// moment each view of main#view appears.
async function pageWithLimits(limits) {
  const page = await site.browser.newPage();
  const errors = watchForErrors(page);
  await page.addInitScript((set) => {
    globalThis.apiTimeLimits = set;
    globalThis.viewsSeen = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        const name = change.target.dataset?.view;
        if (change.target.id === 'view' && name) globalThis.viewsSeen.push({ name, at: performance.now() });
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-view'] });
  }, limits);
  return { page, errors };
}

const viewsSeen = (page) => page.evaluate(() => globalThis.viewsSeen);
const firstSeen = (views, name) => views.find((v) => v.name === name)?.at;

function assertWithin(at, [low, high], what) {
  assert.ok(at !== undefined, `${what} never appeared`);
  assert.ok(at >= low && at < high, `${what} appeared after ${Math.round(at)} ms, not in [${low}, ${high})`);
}

test('a listing that comes in time leaves no slow view behind', async () => {
  const { page, errors } = await pageWithLimits({ slowMs: 500, giveUpMs: 1000 });
  await page.goto(`${site.base}/`);
  await page.waitForSelector('main#view[data-view="list"]', { timeout: 15000 });
  // Past both limits the list is still what the page shows.
  await page.waitForTimeout(1500);
  assert.deepEqual((await viewsSeen(page)).map((v) => v.name), ['loading', 'list']);
  assert.deepEqual(errors, []);
  await page.close();
});

// Both cases block every "find" for longer than anyone waits. In the first the page
// waits longer than the server: the server gives up and closes the connection without an
// answer, the browser may resend the GET on a fresh connection, and the page's limit must
// end that second wait before it could end by itself. In the second the page gives up
// first.
const cases = [
  {
    name: 'the server gives up: the error view comes before a resent GET could end',
    limits: { slowMs: 1000, giveUpMs: serverGivesUpMs + 1000 },
    blockMs: 30000,
    slowWithin: [1000, serverGivesUpMs],
    errorWithin: [serverGivesUpMs, 2 * serverGivesUpMs],
    message: /^The server (could not be reached|did not answer within 5 seconds)/,
  },
  {
    name: 'the page gives up at its own limit, before the server does',
    limits: { slowMs: 1000, giveUpMs: serverGivesUpMs - 1000 },
    blockMs: 30000,
    slowWithin: [1000, serverGivesUpMs - 1000],
    // Its message says that the page's own limit ended the wait.
    errorWithin: [serverGivesUpMs - 1000, 2 * serverGivesUpMs],
    message: /^The server did not answer within 3 seconds\.$/,
  },
];

for (const [index, c] of cases.entries()) {
  test(c.name, async () => {
    const { page, errors } = await pageWithLimits(c.limits);
    const data = { failCommands: ['find'], blockConnection: true, blockTimeMS: c.blockMs };
    setFailPoint(site.dbhost, 'alwaysOn', data);
    try {
      await page.goto(`${site.base}/`);
      await page.waitForSelector('main#view[data-view="slow"]', { timeout: c.errorWithin[1] });
      assert.equal(await page.getByRole('status').textContent(), 'Loading\u2026 The server is slow to answer.');
      mkdirSync(ARTIFACT_DIR, { recursive: true });
      await page.screenshot({ path: join(ARTIFACT_DIR, `slowdb-${index + 1}-slow.png`) });
      await page.waitForSelector('main#view[data-view="error"]', { timeout: c.errorWithin[1] });
    } finally {
      setFailPoint(site.dbhost, 'off');
    }
    const views = await viewsSeen(page);
    assert.deepEqual(views.map((v) => v.name), ['loading', 'slow', 'error']);
    assertWithin(firstSeen(views, 'slow'), c.slowWithin, 'the slow view');
    assertWithin(firstSeen(views, 'error'), c.errorWithin, 'the error view');

    const alert = page.locator('main#view').getByRole('alert');
    assert.equal(await alert.locator('h1').textContent(), 'The users could not be loaded');
    assert.match(await alert.locator('p').textContent(), c.message);
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 1);
    await page.screenshot({ path: join(ARTIFACT_DIR, `slowdb-${index + 1}-error.png`) });
    // The browser reports the failed request itself; nothing else went wrong.
    assert.deepEqual(errors.filter((e) => !new URL(e.url || 'about:blank').pathname.endsWith('/api')), []);
    await page.close();
  });
}

test('a reader who moves on stops the request that is still waiting', async () => {
  const { page } = await pageWithLimits({ slowMs: 500, giveUpMs: 10000 });
  const stopped = [];
  page.on('requestfailed', (request) => {
    if (new URL(request.url()).pathname === '/api') stopped.push(request.failure()?.errorText);
  });
  setFailPoint(site.dbhost, 'alwaysOn', { failCommands: ['find'], blockConnection: true, blockTimeMS: 6000 });
  try {
    await page.goto(`${site.base}/`);
    await page.waitForSelector('main#view[data-view="slow"]', { timeout: 5000 });
    // The header link loads the list again; then the reader goes to a page of no user.
    await page.getByRole('link', { name: 'Users', exact: true }).click();
    await page.evaluate(() => {
      history.pushState(null, '', '/no/such/page');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.waitForSelector('main#view[data-view="not-found"]', { timeout: 5000 });
    for (let i = 0; i < 50 && stopped.length < 2; i++) await page.waitForTimeout(100);
  } finally {
    setFailPoint(site.dbhost, 'off');
  }
  assert.deepEqual(stopped, ['net::ERR_ABORTED', 'net::ERR_ABORTED']);
  assert.equal(await page.locator('main#view').getAttribute('data-view'), 'not-found');
  await page.close();
});

test('without a setting, the page waits as long as the README says, and past the server\u2019s 60 s', async () => {
  const page = await site.browser.newPage();
  await page.goto(`${site.base}/no/such/page`);
  const { slowMs, giveUpMs } = await page.evaluate(async () => (await import('/api.js')).timeLimits());
  await page.close();
  const readme = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'README.md'), 'utf8')
    .replace(/\s+/g, ' ');
  const said = `says "Loading\u2026 The server is slow to answer." after ${slowMs / 1000} seconds, and shows the ` +
    `error view with "Try again" after ${giveUpMs / 1000} seconds in all`;
  assert.ok(readme.includes(said), `README.md does not say: ${said}`);
  assert.ok(giveUpMs > 60000, 'the page must not give up before the server does');
  assert.ok(slowMs < giveUpMs);
});
