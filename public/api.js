// The users from /api, checked against the shape the server promises: an array (or
// null) of {ID, Name, Description, Accounts}, each account {Kind, Data}, Data an object
// of texts or null. Anything else is an ApiError with a message fit for people; the
// technical cause stays in `detail` for the console.

export class ApiError extends Error {
  constructor(message, detail) {
    super(message);
    this.name = 'ApiError';
    this.detail = detail;
  }
}

const isText = (value) => typeof value === 'string';
const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function isAccount(account) {
  if (!isPlainObject(account) || !isText(account.Kind)) return false;
  const data = account.Data;
  return data === null || (isPlainObject(data) && Object.values(data).every(isText));
}

function isUser(user) {
  return isPlainObject(user) && isText(user.ID) && isText(user.Name) && isText(user.Description) &&
    (user.Accounts === null || (Array.isArray(user.Accounts) && user.Accounts.every(isAccount)));
}

// How long the page waits for /api. The server gives up on a listing after 60 s (its
// wait for a usable database server) and closes the connection, so past 65 s a listing
// cannot succeed; the browser may also resend a GET whose connection closed without an
// answer, and one deadline over the whole fetch keeps that from doubling the wait.
export const defaultTimeLimits = Object.freeze({ slowMs: 5000, giveUpMs: 65000 });

// The limits in force: the defaults, or shorter ones that a test page sets in
// `globalThis.apiTimeLimits` before this module runs.
export function timeLimits() {
  const set = globalThis.apiTimeLimits;
  const limits = { ...defaultTimeLimits };
  if (isPlainObject(set)) {
    for (const name of Object.keys(limits)) {
      if (Number.isFinite(set[name]) && set[name] > 0) limits[name] = set[name];
    }
  }
  return limits;
}

const deadlinePassed = Symbol('deadline passed');

// The stored users, in the server's order; [] when there are none. Gives up with an
// ApiError after `giveUpMs`; when `signal` aborts first, rejects with its reason.
export async function fetchUsers({ signal, giveUpMs = timeLimits().giveUpMs } = {}) {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(deadlinePassed), giveUpMs);
  const forward = () => stop.abort(signal.reason);
  if (signal?.aborted) forward();
  signal?.addEventListener('abort', forward, { once: true });
  // A failure of the fetch or of reading its body, told apart by why it stopped.
  const failure = (message, error) => {
    if (stop.signal.reason === deadlinePassed) {
      const seconds = Math.round(giveUpMs / 1000);
      return new ApiError(`The server did not answer within ${seconds} seconds.`, error);
    }
    if (stop.signal.aborted) return stop.signal.reason;
    return new ApiError(message, error);
  };
  try {
    let response;
    try {
      response = await fetch('/api', {
        headers: { Accept: 'application/json' }, cache: 'no-store', signal: stop.signal,
      });
    } catch (error) {
      throw failure('The server could not be reached, or it closed the connection without an answer.', error);
    }
    if (!response.ok) {
      throw new ApiError(`The server answered with status ${response.status}.`, response.statusText);
    }
    const type = response.headers.get('Content-Type') ?? '';
    if (!/^application\/json\b/i.test(type)) {
      throw new ApiError('The server did not answer with the list of users.', `Content-Type: ${type}`);
    }
    let body;
    try {
      body = await response.json();
    } catch (error) {
      throw failure('The server\u2019s answer could not be read as a list of users.', error);
    }
    if (body === null) return [];
    if (!Array.isArray(body) || !body.every(isUser)) {
      throw new ApiError('The server\u2019s answer is not a list of users in the expected form.', body);
    }
    return body;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', forward);
  }
}

// The e-mail addresses among a user's accounts, in account order.
export function emailsOf(user) {
  return (user.Accounts ?? [])
    .map((account) => account.Data?.email)
    .filter((email) => isText(email) && email !== '');
}

// The distinct account kinds of a user, in account order.
export function kindsOf(user) {
  return [...new Set((user.Accounts ?? []).map((account) => account.Kind))];
}
