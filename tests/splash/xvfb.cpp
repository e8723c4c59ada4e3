#include "xvfb.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace splashtest {

namespace {

constexpr int kStartSeconds = 15;
// X displays N listen on TCP port 6000 + N.
constexpr int kX11TcpBase = 6000;

std::string findXvfb() {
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

// Reads the display number Xvfb writes once it accepts connections: digits
// and a line end. False on end of file (the server gave up) or time-out.
bool readDisplayNumber(int fd, std::string* number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return !number->empty();
    if (c < '0' || c > '9') return false;
    number->push_back(c);
  }
}

// Ends a child: SIGTERM, then SIGKILL if it has not gone within a few seconds.
void endAndReap(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

XvfbServer::XvfbServer(int depth) {
  const std::string xvfb = findXvfb();
  if (xvfb.empty()) return;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return;
  const std::string screen = "1024x768x" + std::to_string(depth);
  const std::string reportFd = std::to_string(report[1]);
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return;
  }
  if (pid == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Only the write end is handed on; the read end closes on exec.
    if (fcntl(report[1], F_SETFD, 0) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(xvfb.c_str(), "Xvfb", "-displayfd", reportFd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  std::string number;
  bool up = readDisplayNumber(report[0], &number);
  close(report[0]);
  if (!up) {
    endAndReap(pid);
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  endAndReap(pid_);
  pid_ = -1;
}

ClosedDisplay::ClosedDisplay() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The kernel's pick is always above 6000, in the range of display numbers.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || ntohs(addr.sin_port) <= kX11TcpBase)
    return;
  name_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port) - kX11TcpBase);
}

ClosedDisplay::~ClosedDisplay() {
  if (fd_ >= 0) close(fd_);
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
