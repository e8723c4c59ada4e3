// HTTP downloads: one URL into one file, on a worker thread that the caller
// waits for, with a console progress bar and one immediate retry that
// bypasses any proxy. libcurl is opened at run time (net/curl_loader.h).
#pragma once

namespace net {

// Whether the current (or last) download succeeded; written by its worker
// thread only, read by the caller once the worker has ended.
extern bool downloadWorked;

// Fetches url into localPath (created or truncated) and blocks until done.
// True when one of at most two attempts received the whole body with an HTTP
// status below 400; redirects are followed (at most 10). A stalled connection
// is abandoned: connecting may take TESSARON_CONNECT_TIMEOUT seconds (30), and
// less than one byte per second for TESSARON_LOW_SPEED_TIME seconds (60) ends
// an attempt. False at once when localPath cannot be opened or libcurl is missing.
bool downloadFile(const char* url, const char* localPath);

// Receives the percentage (0-100, truncated) while a download progresses, on
// the worker thread; nullptr (the default) leaves only the console bar.
void setDownloadProgressListener(void (*listener)(int percent));

// The transfer's progress callback: with a known total, redraws the console
// bar in place ("%3.0f%% [" + 40 columns + "]\r") and notifies the listener.
// Always 0, so it never aborts a transfer.
int progress_func(void* clientData, double totalToDownload, double downloadedNow, double totalToUpload,
                  double uploadedNow);

}  // namespace net
