// A private X server (Xvfb) for the splash tests, and small helpers that
// look at what the splash put on it.
#pragma once

#include <string>
#include <sys/types.h>

namespace splashtest {

class XvfbServer {
 public:
  // Starts Xvfb on the first free display of :91 ... :99 with one screen of
  // 1024 x 768 at the given depth, and waits until it accepts connections.
  explicit XvfbServer(int depth = 24);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends the server now, as a crashing desktop session would.
  void stop();
  const std::string& display() const { return display_; }  // ":93"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display name of the :91 ... :99 range that no server listens on now.
std::string closedDisplay();

// Writes an 8-bit RGBA PNG (rgba holds width x height x 4 bytes); false on failure.
bool writePng(const std::string& path, int width, int height, const unsigned char* rgba);

}  // namespace splashtest
