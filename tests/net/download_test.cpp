#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local_server.h"
#include "net/download.h"
#include "testsupport.h"

using namespace net;

namespace {

// A port on 127.0.0.1 that nobody listens on (bound once, then released).
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::vector<int> percents;
void recordPercent(int p) { percents.push_back(p); }

// Real libcurl against a real local server; downloads run in this process.
class Download : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "TESSARON_LOW_SPEED_TIME", "TESSARON_CONNECT_TIMEOUT"})
      unsetenv(name);
    ts::makeDirs(dir / "www");
    server = std::make_unique<ts::LocalServer>(dir / "www");
    if (!server->running()) GTEST_SKIP() << "the local HTTP server did not start";
    percents.clear();
    setDownloadProgressListener(recordPercent);
  }
  void TearDown() override { setDownloadProgressListener(nullptr); }

  // Runs one download, capturing what it prints.
  bool fetch(const std::string& path, const std::string& local, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = downloadFile(server->url(path).c_str(), local.c_str());
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    if (printed) *printed = out;
    return ok;
  }

  ts::TempDir dir;
  std::unique_ptr<ts::LocalServer> server;
};

TEST_F(Download, VersionFileAndArchiveArriveWhole) {
  std::string archive(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 7919) >> 3);
  ts::writeFile(dir / "www/Tessaron-JRE-version.txt", "00000000017\n");
  ts::writeFile(dir / "www/Tessaron-JRE-00000000017-archive.p2.l2", archive);

  std::string out;
  ASSERT_TRUE(fetch("Tessaron-JRE-version.txt", dir / "version.txt", &out)) << out;
  EXPECT_EQ(ts::readFile(dir / "version.txt"), "00000000017\n");
  ASSERT_TRUE(fetch("Tessaron-JRE-00000000017-archive.p2.l2", dir / "archive", &out)) << out;
  EXPECT_EQ(ts::readFile(dir / "archive") == archive, true);
  EXPECT_TRUE(downloadWorked);
  EXPECT_NE(out.find("[HttpDownloader] Starting download of " + server->url("Tessaron-JRE-00000000017-archive.p2.l2") +
                     " to " + dir / "archive" + "...\n"),
            std::string::npos);
  EXPECT_NE(out.find("100% [========================================]\r"), std::string::npos);
  EXPECT_EQ(out.find("Retrying"), std::string::npos);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(Download, ErrorStatusFailsAndLeavesNoErrorPage) {
  std::string out;
  EXPECT_FALSE(fetch("missing.txt", dir / "missing", &out));
  EXPECT_FALSE(downloadWorked);
  EXPECT_NE(out.find("HTTP status 404"), std::string::npos) << out;
  EXPECT_NE(out.find("[HttpDownloader] Initial download failed. Retrying..."), std::string::npos);
  // The file is created, but holds no error page.
  EXPECT_TRUE(ts::exists(dir / "missing"));
  EXPECT_EQ(ts::readFile(dir / "missing"), "");
}

TEST_F(Download, RedirectsAreFollowedUpToTen) {
  ts::writeFile(dir / "www/target.txt", "moved here");
  std::string out;
  ASSERT_TRUE(fetch("redirect/3/target.txt", dir / "got", &out)) << out;
  EXPECT_EQ(ts::readFile(dir / "got"), "moved here");
  // Eleven redirects are too many, for both attempts.
  EXPECT_FALSE(fetch("redirect/10/target.txt", dir / "loop", &out));
  EXPECT_NE(out.find("redirect"), std::string::npos) << out;
}

TEST_F(Download, RetryBypassesARefusingProxy) {
  ts::writeFile(dir / "www/file.txt", "direct");
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str(), 1);
  std::string out;
  bool ok = fetch("file.txt", dir / "file", &out);
  unsetenv("http_proxy");
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("[HttpDownloader] Initial download failed. Retrying..."), std::string::npos);
  EXPECT_EQ(ts::readFile(dir / "file"), "direct");
  EXPECT_EQ(ts::countOccurrences(server->requests(), "/file.txt\n"), 1u);
}

TEST_F(Download, RetryStartsTheFileAfresh) {
  ts::writeFile(dir / "www/whole.txt", std::string(1000, 'W'));
  std::string out;
  // The first attempt receives 100 of 1000 announced bytes and breaks off.
  ASSERT_TRUE(fetch("flaky/whole.txt", dir / "whole", &out)) << out;
  EXPECT_NE(out.find("Retrying"), std::string::npos);
  EXPECT_EQ(ts::readFile(dir / "whole"), std::string(1000, 'W'));
}

TEST_F(Download, StalledServerIsAbandoned) {
  setenv("TESSARON_LOW_SPEED_TIME", "1", 1);
  auto start = std::chrono::steady_clock::now();
  std::string out;
  bool ok = fetch("stall", dir / "stalled", &out);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unsetenv("TESSARON_LOW_SPEED_TIME");
  EXPECT_FALSE(ok);
  EXPECT_EQ(ts::countOccurrences(server->requests(), "/stall\n"), 2u);
  // Without the limit the attempts would never end; generous against slow machines.
  EXPECT_LT(seconds, 30) << out;
}

TEST_F(Download, BodyLengthDifferentFromTheAnnouncedOne) {
  std::string out;
  // More than announced: only the announced bytes are kept.
  ASSERT_TRUE(fetch("larger/5000", dir / "larger", &out)) << out;
  EXPECT_EQ(ts::readFile(dir / "larger"), std::string(5000, 'L'));
  // Less than announced: a partial file is a failure.
  EXPECT_FALSE(fetch("shorter/5000", dir / "shorter", &out));
  EXPECT_EQ(ts::countOccurrences(server->requests(), "/shorter/5000\n"), 2u);
}

TEST_F(Download, UnopenableDestinationFailsWithoutATransfer) {
  ts::writeFile(dir / "www/file.txt", "x");
  std::string out;
  EXPECT_FALSE(fetch("file.txt", dir / "no-such-folder/file", &out));
  EXPECT_NE(out.find("Cannot open"), std::string::npos) << out;
  EXPECT_EQ(server->requests(), "");
}

TEST(ProgressBar, DrawsInPlaceAndNotifiesTheListener) {
  percents.clear();
  setDownloadProgressListener(recordPercent);
  struct Case {
    double total, now;
    const char* bar;  // nullptr: nothing drawn
    int percent;
  };
  const Case cases[] = {
      {0, 500, nullptr, -1},
      {1000, 0, "  0% [                                        ]\r", 0},
      {1000, 500, " 50% [====================                    ]\r", 50},
      {1000, 333, " 33% [=============                           ]\r", 33},
      {1000, 1000, "100% [========================================]\r", 100},
      // More than announced: the bar stays full and the splash gets 100.
      {1000, 2500, "250% [========================================]\r", 100},
  };
  for (const Case& c : cases) {
    percents.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(progress_func(nullptr, c.total, c.now, 0, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.bar) {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(percents.empty());
    } else {
      EXPECT_EQ(out, c.bar);
      ASSERT_EQ(percents.size(), 1u);
      EXPECT_EQ(percents[0], c.percent);
    }
  }
  setDownloadProgressListener(nullptr);
}

}  // namespace
