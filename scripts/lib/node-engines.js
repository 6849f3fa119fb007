// Checks the running Node.js against the "engines.node" ranges of every package in an
// npm lock file. Prints one line per package that refuses this Node.js
// ("name@version needs node RANGE") and exits 1 if there is any; exits 0 otherwise.
//
//   node scripts/lib/node-engines.js tests/browser/package-lock.json
//
// Plain Node.js, no packages: it runs before npm has installed anything. It knows the
// range forms that packages write in "engines" (">=18", "^20.9.0 || >=22", "18.x",
// "<21", "*"); a range it cannot read is reported as such rather than passed.
'use strict';
const fs = require('fs');

function parseVersion(text) {
  const match = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:[-+].*)?$/.exec(text);
  if (!match) return null;
  const parts = match.slice(1, 4).map((p) => (p === undefined || /[xX*]/.test(p) ? null : Number(p)));
  return parts;
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The versions from `low` (inclusive) to `high` (exclusive) that a partial version such
// as "18" or "18.2.x" stands for.
function span(parts) {
  const known = parts.findIndex((p) => p === null);
  const n = known === -1 ? 3 : known;
  const low = parts.map((p) => p ?? 0);
  if (n === 0) return { low: [0, 0, 0], high: null };
  if (n === 3) return { low, high: [low[0], low[1], low[2] + 1] };
  const high = low.slice(0, n).concat(Array(3 - n).fill(0));
  high[n - 1] += 1;
  return { low, high };
}

// One comparator of a range; returns whether `version` satisfies it, or null when the
// comparator cannot be read.
function satisfiesOne(version, comparator) {
  const match = /^(>=|<=|>|<|=|\^|~)?\s*(.+)$/.exec(comparator);
  if (!match) return null;
  const [, operator = '', rest] = match;
  const parts = parseVersion(rest);
  if (!parts) return null;
  const { low, high } = span(parts);
  const below = (limit) => limit === null || compare(version, limit) < 0;
  switch (operator) {
    case '':
    case '=':
      return compare(version, low) >= 0 && below(high);
    case '>=':
      return compare(version, low) >= 0;
    case '>':
      return high === null ? false : compare(version, high) >= 0;
    case '<':
      return compare(version, low) < 0;
    case '<=':
      return below(high);
    case '^': {
      const first = low.findIndex((p) => p !== 0);
      const upper = [0, 0, 0];
      if (first === -1 || first === 2) upper[2] = low[2] + 1;
      upper[first === -1 ? 2 : first] = low[first === -1 ? 2 : first] + 1;
      for (let i = 0; i < (first === -1 ? 2 : first); i++) upper[i] = low[i];
      return compare(version, low) >= 0 && compare(version, upper) < 0;
    }
    case '~': {
      const upper = parts[1] === null ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0];
      return compare(version, low) >= 0 && compare(version, upper) < 0;
    }
  }
  return null;
}

function satisfies(version, range) {
  const trimmed = range.trim();
  if (trimmed === '' || trimmed === '*') return true;
  let unreadable = false;
  for (const alternative of trimmed.split('||')) {
    const comparators = alternative.trim().replace(/([<>=^~]+)\s+/g, '$1').split(/\s+/);
    const results = comparators.map((c) => satisfiesOne(version, c));
    if (results.includes(null)) unreadable = true;
    else if (results.every(Boolean)) return true;
  }
  return unreadable ? null : false;
}

function main(lockFile) {
  const lock = JSON.parse(fs.readFileSync(lockFile, 'utf8'));
  const running = parseVersion(process.version);
  const refusals = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    const range = entry.engines?.node;
    if (!path || typeof range !== 'string') continue;
    const name = path.replace(/^.*node_modules\//, '');
    const verdict = satisfies(running, range);
    if (verdict === false) refusals.push(`${name}@${entry.version} needs node ${range}`);
    if (verdict === null) refusals.push(`${name}@${entry.version} needs node ${range} (a range this check cannot read)`);
  }
  for (const line of refusals) console.log(line);
  process.exit(refusals.length > 0 ? 1 : 0);
}

if (require.main === module) main(process.argv[2]);
module.exports = { satisfies, parseVersion };
