#include "xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace splashtest {

static std::string socketPath(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

static bool displayInUse(int n) {
  std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
  return access(lock.c_str(), F_OK) == 0 || access(socketPath(n).c_str(), F_OK) == 0;
}

static bool canConnect(int n) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath(n).c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

static std::string findXvfb() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

static bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

XvfbServer::XvfbServer(int depth) {
  const std::string xvfb = findXvfb();
  if (xvfb.empty()) return;
  const std::string screen = "1024x768x" + std::to_string(depth);
  for (int n = 91; n <= 99; n++) {
    if (displayInUse(n)) continue;
    const std::string name = ":" + std::to_string(n);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      // The server must not outlive a test that crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execl(xvfb.c_str(), "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool up = false, gone = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited(pid)) {
        gone = true;
        break;
      }
      if (canConnect(n)) {
        // Another test may have taken the same number a moment earlier: the
        // loser exits at once, so make sure ours is still there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = exited(pid);
        up = !gone;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) {
      pid_ = pid;
      display_ = name;
      return;
    }
    if (!gone) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string closedDisplay() {
  for (int n = 99; n >= 91; n--)
    if (!displayInUse(n) && !canConnect(n)) return ":" + std::to_string(n);
  return ":98";
}

bool writePng(const std::string& path, int width, int height, const unsigned char* rgba) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr) != 0;
}

}  // namespace splashtest
