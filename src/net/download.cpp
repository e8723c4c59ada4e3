#include "net/download.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "net/curl_loader.h"
#include "net/partial_file.h"
#include "util/clock.h"

using util::secondsFromEnv;

namespace net {

bool downloadWorked = false;
bool downloadCancelled = false;
const char kUserAgent[] = "Tessaron/" TESSARON_VERSION_TEXT " launcher";

namespace {

constexpr int kBarWidth = 40;
constexpr long kMaxRedirects = 10;
constexpr int64_t kArchiveMaxBytes = int64_t{4} << 30;
// A runtime needs tens of megabytes: below this rate it would take hours, and
// a server that trickles a few bytes a second would hold the installer forever.
constexpr long kMinBytesPerSecond = 1024;

void (*progressListener)(int) = nullptr;
DownloadWatcher watcher = nullptr;
bool barDrawn = false;

struct DownloadRequest {
  const char* url;
  const char* path;
  int64_t maxBytes;
  bool revalidate;
};

// The request's extra header lines, freed with the holder.
class HeaderList {
 public:
  HeaderList(const CurlApi* curl, bool revalidate) : curl_(curl) {
    if (curl && revalidate) list_ = curl->slist_append(nullptr, "Cache-Control: no-cache");
  }
  ~HeaderList() {
    if (list_) curl_->slist_free_all(list_);
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  const CurlApi* curl_;
  curl_slist* list_ = nullptr;
};

// Where the body goes, and how much of it may come.
struct Body {
  FILE* out;
  int64_t maxBytes;
  int64_t written = 0;
  bool tooLarge = false;
};

// The write that would pass the limit is not made: the file never holds more
// than the limit, and the short count ends the transfer at once.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  Body* body = static_cast<Body*>(user);
  const size_t bytes = size * count;
  if (bytes > static_cast<uint64_t>(body->maxBytes - body->written)) {
    body->tooLarge = true;
    return 0;
  }
  size_t done = fwrite(data, 1, bytes, body->out);
  body->written += static_cast<int64_t>(done);
  return done;
}

long lowSpeedSeconds() { return secondsFromEnv("TESSARON_LOW_SPEED_TIME", 60); }

void configure(const CurlApi* curl, CURL* handle, Body* body, const char* url, const HeaderList& headers,
               bool bypassProxy) {
  curl->easy_setopt(handle, CURLOPT_URL, url);
  curl->easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  if (headers.get()) curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, body);
  // An announced length above the limit is refused before any of the body.
  curl->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body->maxBytes));
  curl->easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl->easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, &progress_func);
  // An error page saved in place of a runtime archive would only fail later
  // and less clearly; a moved file should still be found.
  curl->easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Without these a server that accepts and then stays silent, or trickles,
  // would keep the installer (and its splash) waiting forever.
  curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, secondsFromEnv("TESSARON_CONNECT_TIMEOUT", 30));
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond);
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds());
  if (bypassProxy) curl->easy_setopt(handle, CURLOPT_PROXY, "");
}

// A time-out after the connection was made is the low-speed limit; before
// it, the connection time-out, which the library's own text describes.
bool abandonedAsTooSlow(const CurlApi* curl, CURL* handle, CURLcode code) {
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  double connected = 0;
  return curl->easy_getinfo(handle, CURLINFO_CONNECT_TIME, &connected) == CURLE_OK && connected > 0;
}

bool perform(const CurlApi* curl, CURL* handle, const DownloadRequest& request, Body* body) {
  barDrawn = false;
  body->written = 0;
  body->tooLarge = false;
  CURLcode code = curl->easy_perform(handle);
  if (barDrawn) putchar('\n');
  if (code == CURLE_OK) return true;
  if (code == CURLE_ABORTED_BY_CALLBACK && downloadCancelled) {
    puts("[HttpDownloader] Download stopped on request");
    return false;
  }
  fprintf(stderr, "[HttpDownloader] curl_easy_perform() failed: %s\n", curl->easy_strerror(code));
  long status = 0;
  if (code == CURLE_HTTP_RETURNED_ERROR && curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
    fprintf(stderr, "[HttpDownloader] The server answered with HTTP status %ld\n", status);
  if (body->tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    fprintf(stderr, "[HttpDownloader] %s is larger than the %lld bytes allowed; the transfer is stopped\n",
            request.url, static_cast<long long>(request.maxBytes));
  else if (abandonedAsTooSlow(curl, handle, code))
    fprintf(stderr, "[HttpDownloader] %s came slower than %ld bytes per second for %ld seconds; abandoned\n",
            request.url, kMinBytesPerSecond, lowSpeedSeconds());
  return false;
}

void flushBoth() {
  fflush(stdout);
  fflush(stderr);
}

void* downloadThread(void* argument) {
  const DownloadRequest* request = static_cast<const DownloadRequest*>(argument);
  PartialFile out;
  if (!out.create(request->path)) {
    fprintf(stderr, "[HttpDownloader] Cannot open %s for writing (%s); nothing is downloaded\n", request->path,
            strerror(errno));
    flushBoth();
    return nullptr;
  }
  Body body{out.stream(), request->maxBytes};
  printf("[HttpDownloader] Starting download of %s to %s...\n", request->url, request->path);
  puts("[HttpDownloader] Kickstarting curl");
  fflush(stdout);

  const CurlApi* curl = loadCurl();
  HeaderList headers(curl, request->revalidate);
  CURL* handle = curl ? curl->easy_init() : nullptr;
  if (curl && !handle) puts("[HttpDownloader] Unable to initialise CURL!");
  if (handle) {
    puts("[HttpDownloader] Setting up download options");
    fflush(stdout);
    configure(curl, handle, &body, request->url, headers, false);
    puts("[HttpDownloader] Starting download");
    fflush(stdout);
    if (perform(curl, handle, *request, &body)) downloadWorked = true;
    puts("[HttpDownloader] Done download");
    flushBoth();
    curl->easy_cleanup(handle);
    puts("[HttpDownloader] Cleaned up");
    flushBoth();

    if (!downloadWorked && !downloadCancelled) {
      puts("[HttpDownloader] Initial download failed. Retrying...");
      flushBoth();
      // The retry writes the whole body again: what a failed attempt left
      // must not stay in front of it.
      if (!out.restart()) {
        fprintf(stderr, "[HttpDownloader] Cannot empty %s for the retry (%s)\n", out.path().c_str(),
                strerror(errno));
      } else if ((handle = curl->easy_init()) != nullptr) {
        configure(curl, handle, &body, request->url, headers, true);
        if (perform(curl, handle, *request, &body)) downloadWorked = true;
        curl->easy_cleanup(handle);
      }
    }
  }
  fflush(stdout);
  if (downloadWorked && !out.commit(request->path)) {
    fprintf(stderr, "[HttpDownloader] Writing %s failed (%s)\n", request->path, strerror(errno));
    downloadWorked = false;
  }
  out.discard();
  flushBoth();
  return nullptr;
}

}  // namespace

int64_t archiveMaxBytes() {
  const char* text = getenv("TESSARON_MAX_ARCHIVE_BYTES");
  if (!text || !*text) return kArchiveMaxBytes;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  return (*end == '\0' && errno == 0 && value > 0) ? value : kArchiveMaxBytes;
}

namespace {

// The watcher's verdict: 0 to go on; 1 stops the transfer, for good.
int askWatcher(double totalToDownload, double downloadedNow) {
  if (downloadCancelled) return 1;
  if (!watcher) return 0;
  const int64_t total = totalToDownload > 0 ? static_cast<int64_t>(totalToDownload) : -1;
  if (watcher(static_cast<int64_t>(downloadedNow), total)) return 0;
  downloadCancelled = true;
  return 1;
}

}  // namespace

int progress_func(void* clientData, double totalToDownload, double downloadedNow, double totalToUpload,
                  double uploadedNow) {
  if (totalToDownload <= 0) return askWatcher(totalToDownload, downloadedNow);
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
  return askWatcher(totalToDownload, downloadedNow);
}

void setDownloadProgressListener(void (*listener)(int)) { progressListener = listener; }

void setDownloadWatcher(DownloadWatcher newWatcher) { watcher = newWatcher; }

namespace {

bool download(const char* url, const char* localPath, int64_t maxBytes, bool revalidate) {
  downloadWorked = false;
  downloadCancelled = false;
  DownloadRequest request{url, localPath, maxBytes, revalidate};
  pthread_t worker;
  int rc = pthread_create(&worker, nullptr, downloadThread, &request);
  if (rc != 0) {
    fprintf(stderr, "[HttpDownloader] Cannot start the download thread (%s)\n", strerror(rc));
    return false;
  }
  pthread_join(worker, nullptr);
  return downloadWorked;
}

}  // namespace

bool downloadFile(const char* url, const char* localPath, int64_t maxBytes) {
  return download(url, localPath, maxBytes, false);
}

bool downloadFresh(const char* url, const char* localPath, int64_t maxBytes) {
  return download(url, localPath, maxBytes, true);
}

}  // namespace net
