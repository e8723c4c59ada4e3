#include "net/download.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "net/curl_loader.h"
#include "util/clock.h"
#include "util/holders.h"

using namespace util;

namespace net {

bool downloadWorked = false;

namespace {

constexpr int kBarWidth = 40;
constexpr long kMaxRedirects = 10;

void (*progressListener)(int) = nullptr;
bool barDrawn = false;

struct DownloadRequest {
  const char* url;
  const char* path;
};

void configure(const CurlApi* curl, CURL* handle, FILE* out, const char* url, bool bypassProxy) {
  curl->easy_setopt(handle, CURLOPT_URL, url);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, out);
  curl->easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl->easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, &progress_func);
  // An error page saved in place of a runtime archive would only fail later
  // and less clearly; a moved file should still be found.
  curl->easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Without these a server that accepts and then stays silent would keep the
  // installer (and its splash) waiting forever.
  curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, secondsFromEnv("TESSARON_CONNECT_TIMEOUT", 30));
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, secondsFromEnv("TESSARON_LOW_SPEED_TIME", 60));
  if (bypassProxy) curl->easy_setopt(handle, CURLOPT_PROXY, "");
}

bool perform(const CurlApi* curl, CURL* handle) {
  barDrawn = false;
  CURLcode code = curl->easy_perform(handle);
  if (barDrawn) putchar('\n');
  if (code == CURLE_OK) return true;
  fprintf(stderr, "[HttpDownloader] curl_easy_perform() failed: %s\n", curl->easy_strerror(code));
  long status = 0;
  if (code == CURLE_HTTP_RETURNED_ERROR && curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
    fprintf(stderr, "[HttpDownloader] The server answered with HTTP status %ld\n", status);
  return false;
}

void flushBoth() {
  fflush(stdout);
  fflush(stderr);
}

// The retry writes the whole body again: what a failed attempt left must not
// stay in front of it.
bool restartFile(FILE* out) {
  if (fflush(out) != 0 || ftruncate(fileno(out), 0) != 0) return false;
  rewind(out);
  return true;
}

void* downloadThread(void* argument) {
  const DownloadRequest* request = static_cast<const DownloadRequest*>(argument);
  UniqueFile out(fopen(request->path, "wbe"));
  if (!out) {
    fprintf(stderr, "[HttpDownloader] Cannot open %s for writing (%s); nothing is downloaded\n", request->path,
            strerror(errno));
    flushBoth();
    return nullptr;
  }
  printf("[HttpDownloader] Starting download of %s to %s...\n", request->url, request->path);
  puts("[HttpDownloader] Kickstarting curl");
  fflush(stdout);

  const CurlApi* curl = loadCurl();
  CURL* handle = curl ? curl->easy_init() : nullptr;
  if (curl && !handle) puts("[HttpDownloader] Unable to initialise CURL!");
  if (handle) {
    puts("[HttpDownloader] Setting up download options");
    fflush(stdout);
    configure(curl, handle, out.get(), request->url, false);
    puts("[HttpDownloader] Starting download");
    fflush(stdout);
    if (perform(curl, handle)) downloadWorked = true;
    puts("[HttpDownloader] Done download");
    flushBoth();
    curl->easy_cleanup(handle);
    puts("[HttpDownloader] Cleaned up");
    flushBoth();

    if (!downloadWorked) {
      puts("[HttpDownloader] Initial download failed. Retrying...");
      flushBoth();
      if (!restartFile(out.get())) {
        fprintf(stderr, "[HttpDownloader] Cannot empty %s for the retry (%s)\n", request->path, strerror(errno));
      } else if ((handle = curl->easy_init()) != nullptr) {
        configure(curl, handle, out.get(), request->url, true);
        if (perform(curl, handle)) downloadWorked = true;
        curl->easy_cleanup(handle);
      }
    }
  }
  fflush(stdout);
  if (out.close() != 0 && downloadWorked) {
    fprintf(stderr, "[HttpDownloader] Writing %s failed (%s)\n", request->path, strerror(errno));
    downloadWorked = false;
  }
  flushBoth();
  return nullptr;
}

}  // namespace

int progress_func(void* clientData, double totalToDownload, double downloadedNow, double totalToUpload,
                  double uploadedNow) {
  if (totalToDownload <= 0) return 0;
  double fraction = downloadedNow / totalToDownload;
  printf("%3.0f%% [", fraction * 100);
  // More received than announced fills the bar; it never grows past its columns.
  long full = lround(fraction * kBarWidth);
  if (full > kBarWidth) full = kBarWidth;
  if (full < 0) full = 0;
  for (long i = 0; i < kBarWidth; ++i) putchar(i < full ? '=' : ' ');
  printf("]\r");
  fflush(stdout);
  barDrawn = true;
  double percent = fraction * 100 > 100 ? 100 : fraction * 100;
  if (progressListener) progressListener(static_cast<int>(percent));
  return 0;
}

void setDownloadProgressListener(void (*listener)(int)) { progressListener = listener; }

bool downloadFile(const char* url, const char* localPath) {
  downloadWorked = false;
  DownloadRequest request{url, localPath};
  pthread_t worker;
  int rc = pthread_create(&worker, nullptr, downloadThread, &request);
  if (rc != 0) {
    fprintf(stderr, "[HttpDownloader] Cannot start the download thread (%s)\n", strerror(rc));
    return false;
  }
  pthread_join(worker, nullptr);
  return downloadWorked;
}

}  // namespace net
