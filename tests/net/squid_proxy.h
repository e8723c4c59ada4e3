// squid on 127.0.0.1 as the caching proxy a site puts in front of its users, for the
// cache tests: a free port, a memory cache, the refresh_pattern lines a packaged squid
// starts with, and its own config, logs and pid file in a private folder; run in the
// foreground and stopped on destruction.
//
// squid refuses to run as root: started by root it drops to cache_effective_user
// ("nobody" here), who must reach its files, so the test's folder is then passable
// (not readable) by others and squid's own folder is that user's. Its shared-memory
// segments go to a private /dev/shm where mount namespaces work, so that not even a
// killed squid leaves any behind.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "testsupport.h"

extern char** environ;

namespace ts {

class SquidProxy {
 public:
  SquidProxy() {
    if (access(kProgram, X_OK) != 0) {
      missing_ = true;
      problem_ = std::string(kProgram) + " is not installed (Debian package squid)";
      return;
    }
    if (!prepareState()) return;
    // A port that is free now may be taken before squid binds it: try a few.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) tryStart(unusedLoopbackPort());
    if (port_ == 0) problem_ = "squid did not start; its log:\n" + cacheLog();
  }
  ~SquidProxy() { stop(); }
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  bool running() const { return port_ > 0; }
  // True when squid is not installed here: the one reason to skip rather than fail.
  bool missing() const { return missing_; }
  // Why it is not running.
  const std::string& problem() const { return problem_; }
  // "http://127.0.0.1:PORT/", for http_proxy.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // What squid did with each request (TCP_MISS, TCP_HIT, TCP_REFRESH_MODIFIED, ...), one a line.
  std::string accessLog() const { return readOrEmpty(state_ + "/access.log"); }
  std::string cacheLog() const { return readOrEmpty(state_ + "/cache.log") + readOrEmpty(state_ + "/squid.out"); }

 private:
  static constexpr const char* kProgram = "/usr/sbin/squid";

  static std::string readOrEmpty(const std::string& path) { return exists(path) ? readFile(path) : ""; }

  bool prepareState() {
    makeDirs(state_);
    if (geteuid() != 0) return true;
    struct passwd* pw = getpwnam(kUnprivileged);
    if (!pw || chmod(dir_.path().c_str(), 0711) != 0 || chown(state_.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        chmod(state_.c_str(), 0700) != 0) {
      problem_ = std::string("cannot give squid's folder to the user \"") + kUnprivileged + "\" it runs as under root";
      return false;
    }
    return true;
  }

  std::string config(int port) const {
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port) +
                       "\n"
                       "visible_hostname tessaron-test-squid\n"
                       "http_access allow localhost\n"
                       "http_access deny all\n"
                       "cache_mem 8 MB\n"
                       "pid_filename " + state_ + "/squid.pid\n"
                       "cache_log " + state_ + "/cache.log\n"
                       "access_log stdio:" + state_ + "/access.log\n"
                       "coredump_dir " + state_ + "\n"
                       "netdb_filename none\n"
                       "pinger_enable off\n"
                       "shutdown_lifetime 0 seconds\n";
    if (geteuid() == 0) conf += std::string("cache_effective_user ") + kUnprivileged + "\n";
    // Debian's squid.conf as shipped.
    return conf +
           "refresh_pattern ^ftp:\t\t1440\t20%\t10080\n"
           "refresh_pattern ^gopher:\t1440\t0%\t1440\n"
           "refresh_pattern -i (/cgi-bin/|\\?) 0\t0%\t0\n"
           "refresh_pattern .\t\t0\t20%\t4320\n";
  }

  void tryStart(int port) {
    std::string conf = dir_ / "squid.conf";
    writeFile(conf, config(port));
    // The service name keeps this squid's shared-memory segments apart from any other's.
    std::vector<std::string> argv = {kProgram, "-N", "-n", "tessaron" + std::to_string(port), "-f", conf};
    if (sandboxAvailable())
      argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                                 "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec \"$@\"", "sh"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    std::string out = state_ + "/squid.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return;
    pid_ = pid;
    if (waitListening(pid, port, 300)) {
      port_ = port;
    } else if (waitpid(pid, nullptr, WNOHANG) == 0) {
      stop();
    } else {
      pid_ = -1;  // it ended, and waitListening reaped it
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // With no shutdown grace squid ends at once; one that hangs is not waited for long.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  static constexpr const char* kUnprivileged = "nobody";
  TempDir dir_;
  std::string state_ = dir_ / "squid";
  bool missing_ = false;
  std::string problem_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ts
