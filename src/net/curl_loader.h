// libcurl, opened at run time on the first download. The launcher must start
// on desktops without libcurl (an installer that carries its runtime never
// downloads), so nothing links against it: the functions come from dlsym.
#pragma once

// The progress callback with byte counts as doubles is the one the downloader
// uses; it is deprecated in newer releases but still supported.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

namespace net {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The library's functions, loaded from "libcurl.so.4" on the first call; nullptr
// when the library or one of its functions is missing (the reason is printed
// once, on standard error). Call from one thread at a time.
const CurlApi* loadCurl();

}  // namespace net
