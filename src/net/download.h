// HTTP downloads: one URL into one file, on a worker thread that the caller
// waits for, with a console progress bar and one immediate retry that
// bypasses any proxy. libcurl is opened at run time (net/curl_loader.h).
#pragma once

#include <cstdint>

namespace net {

// Whether the current (or last) download succeeded, and whether it was
// stopped because the watcher asked; written by its worker thread only, read
// by the caller once the worker has ended.
extern bool downloadWorked;
extern bool downloadCancelled;

// The most a version file may hold: its first word is a version of at most a
// few dozen digits, so anything longer is not a version file.
constexpr int64_t kVersionFileMaxBytes = 4096;
// The most a runtime archive may hold: TESSARON_MAX_ARCHIVE_BYTES when it is
// set to a positive whole number (tests use a small one), else 4 GiB.
int64_t archiveMaxBytes();

// Fetches url into localPath and blocks until done. True when one of at most
// two attempts received the whole body with an HTTP status below 400;
// redirects are followed (at most 10). A transfer the watcher stops is not
// retried: false, with downloadCancelled set.
//
// The body goes into a fresh file beside localPath (net/partial_file.h) that
// is renamed over localPath only on success: a link at localPath is replaced,
// never followed, and a file there is replaced, never written into. On
// failure nothing of the transfer is kept and localPath is left as it was.
//
// Bounded: a body of more than maxBytes is refused (an announced length at
// once, an unannounced one as soon as it passes the limit); connecting may
// take TESSARON_CONNECT_TIMEOUT seconds (30); an attempt that receives less
// than 1 KiB per second over TESSARON_LOW_SPEED_TIME seconds (60) is
// abandoned. Each refusal ends the attempt and prints its reason. False at
// once, without a transfer, when no file can be created beside localPath or
// libcurl is missing.
bool downloadFile(const char* url, const char* localPath, int64_t maxBytes);

// downloadFile for a file that changes in place on the server (a version
// file): every cache on the way is asked to check with the server first
// ("Cache-Control: no-cache"), so that an old copy is never taken for news.
bool downloadFresh(const char* url, const char* localPath, int64_t maxBytes);

// What the launcher sends as its User-Agent: "Tessaron/VERSION launcher".
extern const char kUserAgent[];

// Receives the percentage (0-100, truncated) while a download progresses, on
// the worker thread; nullptr (the default) leaves only the console bar.
void setDownloadProgressListener(void (*listener)(int percent));

// Hears every progress report of a transfer, on the worker thread (at least
// about once a second, also while nothing arrives): the bytes received and
// the announced total, -1 while none is known. Returning false stops the
// transfer at once. nullptr (the default): nobody watches.
using DownloadWatcher = bool (*)(int64_t done, int64_t total);
void setDownloadWatcher(DownloadWatcher watcher);

// The transfer's progress callback: with a known total, redraws the console
// bar in place ("%3.0f%% [" + 40 columns + "]\r") and notifies the listener;
// then asks the watcher. Non-zero, which aborts the transfer, only when the
// watcher said stop.
int progress_func(void* clientData, double totalToDownload, double downloadedNow, double totalToUpload,
                  double uploadedNow);

}  // namespace net
