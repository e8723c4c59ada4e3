// The private X servers the display tests stand on: started side by side, as
// the parallel suite starts them, each gets a display of its own that stays
// its own until it is stopped.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <condition_variable>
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
  const std::string stopped = servers[0]->display();
  servers[0]->stop();
  EXPECT_FALSE(answers(stopped));
  for (int i = 1; i < kServers; ++i) EXPECT_TRUE(answers(servers[i]->display())) << servers[i]->display();

  {
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
  }
  changed.notify_all();
  for (auto& starter : starters) starter.join();
}

}  // namespace
