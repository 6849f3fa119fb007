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

// The stored users, in the server's order; [] when there are none.
export async function fetchUsers() {
  let response;
  try {
    response = await fetch('/api', { headers: { Accept: 'application/json' }, cache: 'no-store' });
  } catch (error) {
    throw new ApiError('The server could not be reached, or it closed the connection without an answer.', error);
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
    throw new ApiError('The server\u2019s answer could not be read as a list of users.', error);
  }
  if (body === null) return [];
  if (!Array.isArray(body) || !body.every(isUser)) {
    throw new ApiError('The server\u2019s answer is not a list of users in the expected form.', body);
  }
  return body;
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
