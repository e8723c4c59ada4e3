/*
 * Resolves the libX11 functions into one static table, once per process. A missing required
 * function disables the table as a whole. The four text functions are kept all or none, and
 * XSetIOErrorExitHandler may simply be nullptr.
 */
#include "splash/xlib_loader.h"

#include <cstdio>
#include <dlfcn.h>

namespace splash {

static const XlibApi* openXlib() {
  // Static, so the returned pointer stays valid for the whole process.
  static XlibApi api;
  // The handle is never closed: window, threads and images live until exit.
  void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "[Splash] Can't load libX11.so.6: %s\n", dlerror());
    return nullptr;
  }
#define TESSARON_XLIB_RESOLVE(name)                                             \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));       \
  if (!api.name) {                                                              \
    fprintf(stderr, "[Splash] libX11.so.6 lacks %s, splash disabled\n", #name); \
    return nullptr;                                                             \
  }
  TESSARON_XLIB_FUNCTIONS(TESSARON_XLIB_RESOLVE)
#undef TESSARON_XLIB_RESOLVE
#define TESSARON_XLIB_RESOLVE_TEXT(name) \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));
  TESSARON_XLIB_TEXT_FUNCTIONS(TESSARON_XLIB_RESOLVE_TEXT)
#undef TESSARON_XLIB_RESOLVE_TEXT
  if (!api.XLoadQueryFont || !api.XSetFont || !api.XTextWidth || !api.XDrawString) {
    api.XLoadQueryFont = nullptr;
    api.XSetFont = nullptr;
    api.XTextWidth = nullptr;
    api.XDrawString = nullptr;
  }
  api.XSetIOErrorExitHandler =
      reinterpret_cast<decltype(api.XSetIOErrorExitHandler)>(dlsym(handle, "XSetIOErrorExitHandler"));
  return &api;
}

const XlibApi* loadXlib() {
  // A local static is initialised once even under concurrent callers, and a nullptr result is
  // cached, so a failed load is never retried.
  static const XlibApi* api = openXlib();
  return api;
}

}  // namespace splash
