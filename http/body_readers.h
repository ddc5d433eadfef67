#pragma once
// One reader per kind of body, each taking the body from the connection into
// a body sink and reporting to a progress sink. Progress: a transfer starts
// with TransferStarted; bytes that came with the head are one
// TransferProgressed at its start; then one per further receive block (32768
// bytes) or smaller remainder that arrived in full; TransferEnded after the last.
#include <cstdint>

#include "http/body_sink.h"
#include "http/connection.h"

namespace dravenor::net {

// Exactly `length` bytes. A close before the end fails with "Connection
// Closed Gracefully." (a short body saved as the file would be a corrupted
// download) unless `closeEndsBody` (the dropped body of a failure answer).
void ReadAnnouncedLength(Connection& connection, std::uint64_t length, BodySink& body, ProgressSink& progress,
                         bool closeEndsBody);

// The chunked transfer coding; each chunk is a transfer of its own, with an
// event at each 32768 bytes of it and one at its end. True when bytes
// followed the body (they are no answer of ours: the caller closes the
// connection).
bool ReadChunked(Connection& connection, BodySink& body, ProgressSink& progress);

// Everything up to the server's close, which also closes our side.
void ReadUntilClose(Connection& connection, BodySink& body, ProgressSink& progress);

}  // namespace dravenor::net
