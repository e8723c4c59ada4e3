// The private X servers the display tests stand on: started side by side, as
// the parallel suite starts them, each gets a display of its own that stays
// its own until it is stopped.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.h"

namespace {

bool answers(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XCloseDisplay(connection);
  return true;
}

// A bare connection to the server behind a local display (":93"), so the
// test can tell when that very server goes away: once its number is free,
// a server started by a parallel test may take it and answer in its place.
int connectTo(const std::string& display) {
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer has closed the connection within a few seconds.
bool closedByPeer(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char c;
  return read(fd, &c, 1) <= 0;
}

TEST(XvfbServer, ServersStartedTogetherEachGetTheirOwnDisplay) {
  constexpr int kServers = 4;
  std::vector<std::unique_ptr<splashtest::XvfbServer>> servers(kServers);
  // Each server is started by a thread of its own, all at the same moment.
  // A server ends with the thread that started it, so those threads wait
  // here until the checks are done.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool done = false;
  std::vector<std::thread> starters;
  for (auto& server : servers)
    starters.emplace_back([&] {
      auto own = std::make_unique<splashtest::XvfbServer>(24);
      std::unique_lock<std::mutex> hold(mutex);
      server = std::move(own);
      ++started;
      changed.notify_all();
      changed.wait(hold, [&] { return done; });
    });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return started == kServers; });
  }

  std::set<std::string> names;
  for (const auto& server : servers) {
    EXPECT_TRUE(server->running());
    names.insert(server->display());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kServers));
  // Stopping one ends that display only.
  const int toStopped = connectTo(servers[0]->display());
  // No early return: the starter threads must still be released below.
  EXPECT_GE(toStopped, 0) << servers[0]->display();
  servers[0]->stop();
  EXPECT_FALSE(servers[0]->running());
  if (toStopped >= 0) {
    EXPECT_TRUE(closedByPeer(toStopped));
    close(toStopped);
  }
  for (int i = 1; i < kServers; ++i) EXPECT_TRUE(answers(servers[i]->display())) << servers[i]->display();

  {
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
  }
  changed.notify_all();
  for (auto& starter : starters) starter.join();
}

}  // namespace
