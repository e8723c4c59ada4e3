#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local_server.h"
#include "tiny_proxy.h"
#include "net/download.h"
#include "testsupport.h"

using net::archiveMaxBytes;
using net::downloadCancelled;
using net::downloadFile;
using net::downloadFresh;
using net::downloadWorked;
using net::kUserAgent;
using net::kVersionFileMaxBytes;
using net::progress_func;
using net::setDownloadProgressListener;
using net::setDownloadWatcher;

namespace {

std::vector<int> percents;
void recordPercent(int p) { percents.push_back(p); }

// Real libcurl against a real local server; downloads run in this process.
class Download : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "TESSARON_LOW_SPEED_TIME", "TESSARON_CONNECT_TIMEOUT", "TESSARON_MAX_ARCHIVE_BYTES"})
      unsetenv(name);
    ts::makeDirs(dir / "www");
    server = std::make_unique<ts::LocalServer>(dir / "www");
    if (!server->running()) GTEST_SKIP() << "the local HTTP server did not start";
    percents.clear();
    setDownloadProgressListener(recordPercent);
  }
  void TearDown() override { setDownloadProgressListener(nullptr); }

  // Runs one download, capturing what it prints.
  bool fetch(const std::string& path, const std::string& local, std::string* printed = nullptr,
             int64_t maxBytes = archiveMaxBytes()) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = downloadFile(server->url(path).c_str(), local.c_str(), maxBytes);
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
  // Neither the error page nor an empty file is left.
  EXPECT_EQ(ts::listDir(dir.path()), std::vector<std::string>{"www"});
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
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(ts::unusedLoopbackPort())).c_str(), 1);
  std::string out;
  bool ok = fetch("file.txt", dir / "file", &out);
  unsetenv("http_proxy");
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("[HttpDownloader] Initial download failed. Retrying..."), std::string::npos);
  EXPECT_EQ(ts::readFile(dir / "file"), "direct");
  EXPECT_EQ(ts::countOccurrences(server->requests(), "/file.txt\n"), 1u);
}

// A version file changes in place: a cache on the way must ask the server; an archive
// never changes under its name and may come from a cache. Both name the launcher.
TEST_F(Download, VersionFilesAskCachesToRevalidateAndEveryRequestNamesTheLauncher) {
  ts::writeFile(dir / "www/Tessaron-JRE-version.txt", "00000000017\n");
  ts::writeFile(dir / "www/Tessaron-JRE-00000000017-archive.p2.l2", "archive");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(downloadFresh(server->url("Tessaron-JRE-version.txt").c_str(), (dir / "version").c_str(),
                            kVersionFileMaxBytes));
  ASSERT_TRUE(downloadFile(server->url("Tessaron-JRE-00000000017-archive.p2.l2").c_str(), (dir / "archive").c_str(),
                           archiveMaxBytes()));
  testing::internal::GetCapturedStdout();
  std::string agentText = kUserAgent;
  EXPECT_EQ(agentText.rfind("Tessaron/", 0), 0u) << agentText;
  EXPECT_GT(agentText.size(), std::string("Tessaron/ launcher").size()) << agentText;
  EXPECT_EQ(agentText.substr(agentText.size() - 9), " launcher") << agentText;
  const std::string agent = std::string(" | User-Agent: ") + kUserAgent;
  EXPECT_EQ(server->requestHeaders(), "/Tessaron-JRE-version.txt" + agent + " | Cache-Control: no-cache\n" +
                                          "/Tessaron-JRE-00000000017-archive.p2.l2" + agent + "\n");
}

// Through tinyproxy asking for Basic credentials: the user and password from http_proxy
// (percent-decoded) pass it; wrong or missing ones are refused (tinyproxy answers wrong
// ones with 401, missing ones with 407), after which the one retry goes direct, as for any
// refusing proxy; a host in no_proxy is reached directly.
TEST_F(Download, ThroughAProxyThatAsksForAPassword) {
  ts::TinyProxy proxy("tess", "s3cret");
  if (!proxy.running()) GTEST_SKIP() << "tinyproxy is not installed or did not start";
  ts::writeFile(dir / "www/file.txt", "content");
  struct Case {
    const char* what;
    std::string credentials;
    const char* noProxy;
    bool viaProxy;        // the server saw the proxy's Via header
    const char* refusal;  // the first attempt's refusal, or nullptr
  } cases[] = {
      {"right credentials", "tess:s3cret", "", true, nullptr},
      {"percent-encoded credentials", "te%73s:s%33cret", "", true, nullptr},
      {"wrong password", "tess:wrong", "", false, "HTTP status 401"},
      {"no credentials", "", "", false, "HTTP status 407"},
      {"host in no_proxy", "tess:wrong", "localhost,127.0.0.1", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("http_proxy", proxy.url(c.credentials).c_str(), 1);
    setenv("no_proxy", c.noProxy, 1);
    size_t before = server->requestHeaders().size();
    std::string out;
    bool ok = fetch("file.txt", dir / "file", &out);
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(ts::readFile(dir / "file"), "content");
    std::string seen = server->requestHeaders().substr(before);
    EXPECT_EQ(ts::countOccurrences(seen, "/file.txt"), 1u) << seen;
    EXPECT_EQ(seen.find(" | Via: ") != std::string::npos, c.viaProxy) << seen;
    EXPECT_EQ(out.find("Retrying") != std::string::npos, c.refusal != nullptr) << out;
    if (c.refusal) {
      EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    }
  }
}

TEST_F(Download, RetryStartsTheFileAfresh) {
  ts::writeFile(dir / "www/whole.txt", std::string(1000, 'W'));
  std::string out;
  // The first attempt receives 100 of 1000 announced bytes and breaks off.
  ASSERT_TRUE(fetch("flaky/whole.txt", dir / "whole", &out)) << out;
  EXPECT_NE(out.find("Retrying"), std::string::npos);
  EXPECT_EQ(ts::readFile(dir / "whole"), std::string(1000, 'W'));
}

// A server that stays silent, or sends a byte now and then, ends each attempt
// once the window of the low-speed limit has passed.
TEST_F(Download, SlowTransfersAreAbandoned) {
  setenv("TESSARON_LOW_SPEED_TIME", "1", 1);
  for (const char* path : {"stall", "trickle/1000"}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    std::string out;
    bool ok = fetch(path, dir / "slow", &out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(ok);
    EXPECT_EQ(ts::countOccurrences(server->requests(), "/" + std::string(path) + "\n"), 2u);
    EXPECT_EQ(ts::countOccurrences(out, "[HttpDownloader] " + server->url(path) +
                                            " came slower than 1024 bytes per second for 1 seconds; abandoned\n"),
              2u)
        << out;
    // Without the limit the attempts would never end; generous against slow machines.
    EXPECT_LT(seconds, 30) << out;
    EXPECT_EQ(ts::listDir(dir.path()), std::vector<std::string>{"www"});
  }
  unsetenv("TESSARON_LOW_SPEED_TIME");
}

// Too much is refused, announced or not; the limit itself is allowed.
std::vector<int64_t> totalsSeen;
bool stopAtFirstByte(int64_t done, int64_t total) {
  totalsSeen.push_back(total);
  return done == 0;
}

// A watcher that says stop ends the transfer at once and for good: no retry,
// nothing kept, and the caller can tell it from a failure.
TEST_F(Download, AWatcherStopsTheTransferForGood) {
  struct Case {
    const char* path;
    int64_t total;  // what the watcher last heard as the total
  };
  const Case cases[] = {{"trickle/1000", 1000}, {"endless/unannounced", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    totalsSeen.clear();
    setDownloadWatcher(stopAtFirstByte);
    std::string out;
    bool ok = fetch(c.path, dir / "got", &out);
    setDownloadWatcher(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(downloadCancelled);
    EXPECT_NE(out.find("[HttpDownloader] Download stopped on request\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Retrying"), std::string::npos) << out;
    EXPECT_EQ(out.find("curl_easy_perform() failed"), std::string::npos) << out;
    EXPECT_EQ(ts::countOccurrences(server->requests(), std::string("/") + c.path + "\n"), 1u);
    EXPECT_EQ(ts::listDir(dir.path()), std::vector<std::string>{"www"});
    ASSERT_FALSE(totalsSeen.empty());
    EXPECT_EQ(totalsSeen.back(), c.total);
  }
  // The next download starts with no verdict against it.
  ts::writeFile(dir / "www/file.txt", "whole");
  ASSERT_TRUE(fetch("file.txt", dir / "file"));
  EXPECT_FALSE(downloadCancelled);
  EXPECT_EQ(ts::readFile(dir / "file"), "whole");
}

TEST_F(Download, BodiesAboveTheLimitAreRefused) {
  ts::writeFile(dir / "www/at-limit.txt", std::string(4096, '7'));
  ts::writeFile(dir / "www/above-limit.txt", std::string(4097, '7'));
  ts::writeFile(dir / "www/archive", std::string(5001, 'A'));
  setenv("TESSARON_MAX_ARCHIVE_BYTES", "5000", 1);
  struct Case {
    const char* what;
    const char* path;
    int64_t maxBytes;
    bool ok;
  } cases[] = {
      {"endless version file", "endless/Tessaron-JRE-version.txt", kVersionFileMaxBytes, false},
      {"version file one byte above the limit", "above-limit.txt", kVersionFileMaxBytes, false},
      {"version file at the limit", "at-limit.txt", kVersionFileMaxBytes, true},
      {"announced archive above the tuned cap", "archive", archiveMaxBytes(), false},
      {"endless archive", "endless/archive", archiveMaxBytes(), false},
  };
  unsetenv("TESSARON_MAX_ARCHIVE_BYTES");
  EXPECT_EQ(archiveMaxBytes(), int64_t{4} << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier file at the destination stays as it was unless the download succeeds.
    ts::writeFile(dir / "got", "earlier");
    std::string out;
    EXPECT_EQ(fetch(c.path, dir / "got", &out, c.maxBytes), c.ok) << out;
    const std::string refused = "[HttpDownloader] " + server->url(c.path) + " is larger than the " +
                                std::to_string(c.maxBytes) + " bytes allowed; the transfer is stopped\n";
    if (c.ok) {
      EXPECT_EQ(ts::readFile(dir / "got"), std::string(4096, '7'));
      EXPECT_EQ(out.find("is larger than"), std::string::npos) << out;
    } else {
      EXPECT_EQ(ts::readFile(dir / "got"), "earlier");
      EXPECT_EQ(ts::countOccurrences(out, refused), 2u) << out;
    }
    EXPECT_EQ(ts::listDir(dir.path()), (std::vector<std::string>{"got", "www"}));
  }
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

mode_t modeOf(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// The destination's folder may be shared: whatever another user put at the
// destination's name is replaced on success and left alone on failure, and
// the file it leads to is never written.
TEST_F(Download, WhatIsAtTheDestinationIsNeverWrittenThrough) {
  ts::writeFile(dir / "www/file.txt", "downloaded");
  struct Case {
    const char* what;
    void (*plant)(const std::string& dest, const std::string& victim);
  } cases[] = {
      {"link to a file", [](const std::string& d, const std::string& v) { ASSERT_EQ(symlink(v.c_str(), d.c_str()), 0); }},
      {"link to nothing yet",
       [](const std::string& d, const std::string& v) {
         ASSERT_EQ(symlink((v + "-new").c_str(), d.c_str()), 0);
       }},
      {"second name of a file", [](const std::string& d, const std::string& v) { ASSERT_EQ(link(v.c_str(), d.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    for (bool served : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (served ? ", download succeeds" : ", download fails"));
      ts::TempDir place;
      const std::string dest = place / "Tessaron-JRE-version.txt";
      const std::string victim = place / "victim";
      ts::writeFile(victim, "victim's content");
      ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
      c.plant(dest, victim);
      const mode_t planted = modeOf(dest);
      std::string out;
      EXPECT_EQ(fetch(served ? "file.txt" : "missing.txt", dest, &out), served) << out;
      EXPECT_EQ(ts::readFile(victim), "victim's content");
      EXPECT_EQ(modeOf(victim) & 07777, 0640u);
      EXPECT_FALSE(ts::exists(victim + "-new"));
      if (served) {
        EXPECT_TRUE(S_ISREG(modeOf(dest)));
        EXPECT_EQ(ts::readFile(dest), "downloaded");
      } else {
        EXPECT_EQ(modeOf(dest), planted);
      }
      std::vector<std::string> names = ts::listDir(place.path());
      EXPECT_EQ(names, (std::vector<std::string>{"Tessaron-JRE-version.txt", "victim"}));
    }
  }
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
