// The one way the splash files make an X call, shared by splash.cpp and the
// status strip.
#pragma once

#include <atomic>

namespace splash {

// Set from whichever thread meets the broken connection; no Xlib call follows.
extern std::atomic<bool> connectionLost;

// Runs one X call; the caller holds the drawing lock. Once a call has met the
// broken connection no thread makes another: Xlib keeps the display locked
// for the thread that met the error, so another thread's next call would
// wait forever, and some calls (XNextEvent) crash on a dead connection. The
// flag is only ever set inside an X call, so under the lock it cannot change
// between this check and the call.
template <typename F, typename... Args>
auto xcall(F function, Args... args) -> decltype(function(args...)) {
  if (connectionLost.load()) return {};
  return function(args...);
}

}  // namespace splash
