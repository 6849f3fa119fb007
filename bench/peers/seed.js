// Stores four users of the server's stored shape in mgo-test.users when the collection
// holds none, so that both /api contenders read the same documents before the server
// seeds its own demo users at start-up. Settings: DBHOST, as for api.js.
'use strict';

const crypto = require('crypto');
const { MongoClient } = require('mongodb');

async function main() {
  const client = new MongoClient(`mongodb://${process.env.DBHOST || '127.0.0.1:27017'}`);
  try {
    const users = client.db('mgo-test').collection('users');
    if ((await users.countDocuments({})) > 0) return;
    const docs = ['alice', 'bob', 'carol', 'dave'].map((name) => ({
      _id: crypto.randomUUID(),
      name,
      description: `${name} account`,
      accounts: [
        {
          kind: 'email',
          data: { email: `${name}@example.com`, pwd: '$argon2id$v=19$m=65536,t=2,p=1$' + 'x'.repeat(66) },
        },
      ],
    }));
    await users.insertMany(docs);
  } finally {
    await client.close();
  }
}

main().catch((err) => {
  console.error(`seed: ${err.message}`);
  process.exit(1);
});
