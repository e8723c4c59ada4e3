// The process-wide log, at the bottom of everything: it depends on nothing
// else in the project but the clock, the text escaping and the helper that
// creates its file. Every record goes, once file logging is set up, first to
// the run's log file, then to standard output (unless the console is turned
// off). Each record starts with the milliseconds elapsed since the previous
// record finished ("+%-8llu "). Only the main thread logs through here.
#pragma once

#include <cstdint>
#include <cstdio>

namespace util {

extern int64_t lastTimestamp;  // 0 until the first record was written
extern FILE* fileToLogTo;      // the run's log file, or nullptr

void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The record framed by two 43-asterisk banner records (three records in all).
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logStartSection(const char* name);
void logEndSection(const char* name);

// Creates logFolder/Wrapper-<local time>-<ms>.log, mode 0600, in an existing
// folder (the caller makes it). A name that exists is never opened: "-1" to
// "-9" are tried after it. A path too long for the 1024-byte log path, or no
// new name, is logged and leaves logging on the console only.
void setupFileLogging(const char* logFolder);
// The name (without its folder) of the log file setupFileLogging made; "" before.
const char* loggedFileName();
// Replaces the log file; an earlier stream is neither flushed nor closed.
void setFileToLogTo(FILE* stream);
// Logs "[Utils] Closing logging file." (still into the file), then closes it.
void closeLoggedFile();
void printWorkingDir();
// Whether records also go to standard output (on unless a caller turns it
// off): a command that prints its own lines keeps the log's out of them.
void setConsoleLogging(bool on);

}  // namespace util
