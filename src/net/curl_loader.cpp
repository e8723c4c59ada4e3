/*
 * Opens libcurl at most once per process and fills a table of function pointers by symbol name.
 * The first call decides the outcome, and every later call returns the same table or nullptr
 * without trying again. The library handle is never closed.
 */
#include "net/curl_loader.h"

#include <cstdio>
#include <dlfcn.h>

namespace net {

namespace {

CurlApi api;
// attempted is set before any loading, so a failed load prints its reason once and is never
// retried. loaded is true only when all eight symbols were bound.
bool attempted = false;
bool loaded = false;

template <typename F>
bool bind(void* library, const char* name, F* slot) {
  // The slot is written only when the symbol exists, and it is cast to the slot's own
  // function-pointer type.
  void* symbol = dlsym(library, name);
  if (!symbol) {
    fprintf(stderr, "[HttpDownloader] libcurl.so.4 lacks %s; downloads are not possible\n", name);
    return false;
  }
  *slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

const CurlApi* loadCurl() {
  if (attempted) return loaded ? &api : nullptr;
  attempted = true;
  // Kept open for the rest of the process: handles and callbacks may live on.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    fprintf(stderr,
            "[HttpDownloader] Downloads need libcurl (libcurl.so.4), which could not be loaded: %s\n"
            "[HttpDownloader] Install libcurl (package libcurl4) or use an installer that carries its runtime\n",
            why ? why : "unknown reason");
    fflush(stderr);
    return nullptr;
  }
  // The && chain stops at the first missing symbol, so only that name is reported. api may then
  // hold some pointers while loaded stays false, and the table is not handed out.
  loaded = bind(library, "curl_easy_init", &api.easy_init) && bind(library, "curl_easy_setopt", &api.easy_setopt) &&
           bind(library, "curl_easy_perform", &api.easy_perform) &&
           bind(library, "curl_easy_strerror", &api.easy_strerror) &&
           bind(library, "curl_easy_cleanup", &api.easy_cleanup) &&
           bind(library, "curl_easy_getinfo", &api.easy_getinfo) &&
           bind(library, "curl_slist_append", &api.slist_append) &&
           bind(library, "curl_slist_free_all", &api.slist_free_all);
  fflush(stderr);
  return loaded ? &api : nullptr;
}

}  // namespace net
