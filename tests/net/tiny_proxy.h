// tinyproxy on 127.0.0.1 with Basic authentication, for the proxy tests: a
// private config file, a free port, run in the foreground; stopped on
// destruction. Requests it forwards carry its "Via" header, which the local
// server records (LocalServer::requestHeaders).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "loopback.h"
#include "testsupport.h"

extern char** environ;

namespace ts {

class TinyProxy {
 public:
  TinyProxy(const std::string& user, const std::string& password) {
    if (access(kProgram, X_OK) != 0) return;
    // A port that is free now may be taken before tinyproxy binds it: try a few.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      int port = unusedLoopbackPort();
      std::string conf = dir_ / "tinyproxy.conf";
      writeFile(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n" +
                          "LogLevel Info\nLogFile \"" + (dir_ / "tinyproxy.log") + "\"\nAllow 127.0.0.1\n" +
                          "BasicAuth " + user + " " + password + "\n");
      const char* argv[] = {kProgram, "-d", "-c", conf.c_str(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      if (posix_spawn(&pid, kProgram, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid = -1;
      posix_spawn_file_actions_destroy(&actions);
      if (pid <= 0) return;
      if (waitListening(pid, port)) {
        pid_ = pid;
        port_ = port;
      } else {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~TinyProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://CREDENTIALS@127.0.0.1:PORT/", or without "CREDENTIALS@" when empty.
  std::string url(const std::string& credentials) const {
    return "http://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ts
