// Database dumps of the stack's sites: opening a dump file (".sql" or
// ".sql.gz"), writing a site's database into a gzip-compressed dump with the
// stack's dump program, and loading a dump into a database with the stack's
// MySQL client. Both programs run without a shell, over TCP to the stack's
// server; a password reaches them in an options file that only this user may
// read, never on a command line.
//
// Threads: every function may run on any thread and blocks until its work
// is done; progress is reported on that thread. Errors: CCException with a
// message for the user; a failed write leaves no file behind.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <functional>
#include <vector>

namespace velSiteDump {

// How far the work is, 0 to 100; called when the figure changes.
using Progress = std::function<void(int percent)>;

// The server and the account a dump is written from or loaded into.
struct Connection {
    int port = 0;
    wxString user;
    wxString password;
};

// Opens a dump for reading: ".gz" decompressed (zlib or gzip data, every
// member of a file of several), ".sql" as it is; the extension is compared
// case-sensitively. The caller owns the stream. Raises CCException
// "Unsupported file type - '.<ext>'" or "Cannot read - '<path>'".
wxInputStream* OpenDumpStream(const wxString& path);

// A gzip stream over `source` that reads every member of it, one after the
// other, as one stream; a member cut short is a read error. Takes ownership.
wxInputStream* NewGzipInputStream(wxInputStream* source);

// Writes the client options file that carries `password`: a new file in the
// system's temporary folder that only this user may read. The caller removes
// it. Raises CCException when it cannot be written.
wxString WriteClientOptionsFile(const wxString& password);

// The arguments that connect `program` (the MySQL client or the dump
// program) to the server: the options file first (when not empty), then
// protocol, host, port and user.
std::vector<wxString> ConnectionArgs(const wxString& program, const wxString& optionsFile, int port,
                                     const wxString& user);

// Writes database `dbName` into `path` as gzip-compressed SQL (tables,
// views, routines, triggers; no CREATE DATABASE, so that it loads into a
// database of any name) with the dump program `dumpProgram`. Progress goes
// by the tables written, of `tableCount` (0: no progress). Raises CCException "Cannot write the database dump
// - '<path>'" with the reason below it; then `path` does not exist.
// Answers the number of bytes of SQL written (before compression).
long long WriteDump(const wxString& dumpProgram, const Connection& server, const wxString& dbName,
                    const wxString& path, int tableCount = 0, const Progress& progress = Progress());

// Loads the SQL of `input` into the existing database `dbName` with the
// MySQL client `clientProgram`. `totalBytes` is the size of what `input`
// reads from (0: unknown, no progress); `bytesRead` answers how much of it
// has been read so far. Raises CCException with the client's error lines
// when it fails, or `inputFailure` when the input cannot be read to its end.
void LoadDump(const wxString& clientProgram, const Connection& server, const wxString& dbName,
              wxInputStream& input, const std::function<long long()>& bytesRead, long long totalBytes,
              const wxString& inputFailure, const Progress& progress = Progress());

// LoadDump of a dump file, read as OpenDumpStream reads it; progress by the
// file's bytes read.
void LoadDumpFile(const wxString& clientProgram, const Connection& server, const wxString& dbName,
                  const wxString& path, const Progress& progress = Progress());

} // namespace velSiteDump
