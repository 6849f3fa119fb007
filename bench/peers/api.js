// The users endpoint as it is usually written in Node.js: Express and the official
// MongoDB driver, reading every user of mgo-test.users, dropping each account's "pwd"
// entry and answering indented JSON. bench/run measures it beside the server's /api.
//
// Settings (environment): PORT (listens on 127.0.0.1 only), DBHOST (the part of the
// connection string after "mongodb://").
'use strict';

const express = require('express');
const { MongoClient } = require('mongodb');

const port = Number(process.env.PORT || 3001);
const client = new MongoClient(`mongodb://${process.env.DBHOST || '127.0.0.1:27017'}`);
const users = client.db('mgo-test').collection('users');

// A stored user in the endpoint's JSON form: the record's own field names, data keys
// in ascending order, no "pwd".
function toJson(doc) {
  const accounts = (doc.accounts || []).map((account) => {
    let data = null;
    if (account.data) {
      data = {};
      for (const key of Object.keys(account.data).sort()) {
        if (key !== 'pwd') data[key] = account.data[key];
      }
    }
    return { Kind: account.kind || '', Data: data };
  });
  return {
    ID: doc._id,
    Name: doc.name || '',
    Description: doc.description || '',
    Accounts: accounts.length > 0 ? accounts : null,
  };
}

const app = express();
app.disable('x-powered-by');
app.disable('etag');
app.all('/api', async (req, res, next) => {
  try {
    const list = (await users.find({}).toArray()).map(toJson);
    res.type('application/json').send(JSON.stringify(list.length > 0 ? list : null, null, 1) + '\n');
  } catch (err) {
    next(err);
  }
});

client.connect().then(() => {
  const server = app.listen(port, '127.0.0.1');
  const stop = () => server.close(() => client.close().then(() => process.exit(0)));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
});
