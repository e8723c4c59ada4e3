// A private X server (Xvfb) for the splash tests, and small helpers that
// look at what the splash put on it.
#pragma once

#include <string>
#include <sys/types.h>

namespace splashtest {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of 1024 x 768 at the given depth and waits
  // until it accepts connections. The server picks a free display number
  // itself and reports it (-displayfd), so parallel tests never meet.
  explicit XvfbServer(int depth = 24);
  // Ends the server and waits for it.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends the server now, as a crashing desktop session would, and waits for it.
  void stop();
  const std::string& display() const { return display_; }  // ":93"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display name that no server answers while this object lives: a TCP
// display on 127.0.0.1 whose port this process holds bound, never listening,
// so nobody else can serve it and connecting is refused at once.
class ClosedDisplay {
 public:
  ClosedDisplay();
  ~ClosedDisplay();
  ClosedDisplay(const ClosedDisplay&) = delete;
  ClosedDisplay& operator=(const ClosedDisplay&) = delete;
  const std::string& name() const { return name_; }  // "127.0.0.1:34567"; empty when no port was free

 private:
  int fd_ = -1;
  std::string name_;
};

// Writes an 8-bit RGBA PNG (rgba holds width x height x 4 bytes); false on failure.
bool writePng(const std::string& path, int width, int height, const unsigned char* rgba);

}  // namespace splashtest
