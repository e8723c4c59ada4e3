// The process-wide log, at the bottom of everything: it depends on nothing
// else in the project but the helper that creates its file. Process-wide log: every record goes to standard output and, once file
// logging is set up, first to the run's log file. Each record starts with the
// milliseconds elapsed since the previous record finished ("+%-8llu ").
// Only the main thread logs through here.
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

// Opens logFolder/Wrapper-<local time>-<ms>.log in an existing folder (the
// caller makes it). A path too long for the 1024-byte log path is logged and
// leaves logging on the console only.
void setupFileLogging(const char* logFolder);
// The name (without its folder) of the log file setupFileLogging made; "" before.
const char* loggedFileName();
// Replaces the log file; an earlier stream is neither flushed nor closed.
void setFileToLogTo(FILE* stream);
// Logs "[Utils] Closing logging file." (still into the file), then closes it.
void closeLoggedFile();
void printWorkingDir();

}  // namespace util
