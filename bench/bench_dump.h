// The dump the benchmarks load: mysqldump-style (a few tables, multi-row
// INSERTs of about 1 MB), the same bytes on every run and machine.
#pragma once

#include <string>

// Writes about `megabytes` MB of dump to `path`; answers the number of rows
// of its table `node`. Throws std::runtime_error when it cannot write.
long WriteBenchDump(const std::string& path, long megabytes);
