// A local HTTP server for download tests (tests/net/http_server.py), on
// 127.0.0.1 with a free port, serving a test folder; stopped on destruction.
#pragma once

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "testsupport.h"

extern char** environ;

namespace ts {

class LocalServer {
 public:
  explicit LocalServer(const std::string& root) : root_(root) {
    std::string script = sourcePath("tests/net/http_server.py");
    portFile_ = state_ / "port";
    std::string log = state_ / "requests.log";
    writeFile(log, "");
    const char* argv[] = {"/usr/bin/python3", script.c_str(), root.c_str(), portFile_.c_str(), log.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !exists(portFile_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (exists(portFile_)) port_ = std::stoi(readFile(portFile_));
  }
  ~LocalServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by path.
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // The request paths received so far, one a line.
  std::string requests() const { return readFile(state_ / "requests.log"); }
  // The same with " | NAME: VALUE" for the cache and identity headers each carried.
  std::string requestHeaders() const {
    return exists(state_ / "requests.log.headers") ? readFile(state_ / "requests.log.headers") : "";
  }

 private:
  std::string root_;
  TempDir state_;
  std::string portFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ts
