// The panel's ends of the pipes to a child program's standard streams:
// waiting for them, reading what is there and writing what fits, without
// ever blocking longer than asked.
//
// Threads: any thread may call these, one thread per descriptor at a time.
// Errors: none are thrown; the results say what happened. Ownership: the
// descriptors stay the caller's.
#pragma once

#include <cstddef>
#include <string>

namespace velPipeIO {

// Waits up to `timeoutMs` (0: only looks) until `writeFd` takes bytes, or
// one of the read ends has bytes or has reached its end. A descriptor of -1
// is left out. False when the time ran out first.
bool Wait(int writeFd, int readFd1, int readFd2, int timeoutMs);

// Appends to `sink` what `fd` holds right now (at most `limit` bytes), never
// waiting for more. True while the pipe may still bring data; false once
// its writer has closed it (everything before that is in `sink`) or it
// failed.
bool ReadAvailable(int fd, std::string& sink, size_t limit = 4 << 20);

// Writes as much of `data` as the pipe takes now and answers how much that
// was (0 when it is full). `fd` must be non-blocking. -1 when the reader has
// closed its end or the write failed; no SIGPIPE ends the program then.
long WriteSome(int fd, const void* data, size_t size);

// Makes writes on `fd` return at once instead of waiting for room.
bool MakeNonBlocking(int fd);

} // namespace velPipeIO
