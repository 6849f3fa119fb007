// Connections of a client over plain TCP that read an answer with one recv.
//
//   platform::mongo::PooledClient client(*pool);
//   platform::mongo::UseDirectStreams(*client.get());   // before its first operation
//
// libmongoc's own TCP stream keeps its socket non-blocking and reads through a buffer
// of 1 KiB: each answer costs a recv that finds nothing yet, a poll that waits for it,
// a recv of at most 1 KiB and one more recv for the rest. The streams made here keep
// the socket blocking, with the operation's time limit as its receive time-out, and
// read ahead whatever the server has sent into a buffer of their own, so that an
// answer of up to 16 KiB usually costs a single recv. Reads, writes, time-outs (an
// expired one reads as ETIMEDOUT), closed-connection checks and polling behave as
// libmongoc expects of its streams.
//
// Only new connections of that client use them (TCP, or a Unix domain socket). A
// client whose connection string asks for TLS keeps libmongoc's own streams; so do a
// pool's server monitors, which open connections of their own.
//
// Thread-safety: UseDirectStreams may be called from any thread, for a client that no
// other thread uses at the time. A stream is used by one thread at a time, as
// libmongoc uses its streams.
#pragma once

#include <mongoc/mongoc.h>

namespace platform::mongo {

// Makes `client` open its connections as direct streams, unless it uses TLS. Calling
// it again for the same client does nothing. (The clients are told apart by address:
// a client made where a destroyed one was may keep libmongoc's streams, which serve
// the same.)
void UseDirectStreams(mongoc_client_t& client);

// The stream initiator behind UseDirectStreams, for mongoc_client_set_stream_initiator
// (`user_data` is not used). It refuses a connection string with TLS.
mongoc_stream_t* InitiateDirectStream(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                                      void* user_data, bson_error_t* error);

}  // namespace platform::mongo
