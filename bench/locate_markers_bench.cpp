// Locating both markers in a large installer: the fixed places (ELF image end,
// Params region before the closing marker) against the full forward search.
// Usage: bench_locate_markers STUB [SIZE_MIB] [WORK_DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "format/markers.h"
#include "tail_writer.h"
#include "util/holders.h"

using util::UniqueFile;
using util::UniqueMem;

namespace {

// Sums the "rchar:" field of /proc/self/io. That field counts the bytes this process has received
// from read calls, including bytes served from the page cache. Returns -1 when the field is absent
// or the file cannot be read.
long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s STUB [SIZE_MIB] [WORK_DIR]\n", argv[0]);
    return 2;
  }
  // A non-numeric size makes atol return 0, which gives an empty payload.
  long sizeMiB = argc > 2 ? atol(argv[2]) : 1024;
  std::string work = argc > 3 ? argv[3] : "/tmp";
  std::string path = work + "/tessaron-bench-installer-" + std::to_string(getpid());

  // Pseudo-random payload so that neither marker occurs by chance structure.
  std::string payload(static_cast<size_t>(sizeMiB) << 20, '\0');
  // xorshift64 with shifts 13, 7 and 17; the nonzero seed keeps the state from sticking at zero.
  unsigned long long x = 88172645463325252ULL;
  for (size_t i = 0; i < payload.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The min bounds the final copy, so a payload whose size is not a multiple of 8 is still
    // filled without overrun.
    memcpy(&payload[i], &x, std::min<size_t>(8, payload.size() - i));
  }
  pack::TailHeaderFields header;
  header.appName = "Bench";
  util::Result written =
      pack::writeInstaller(argv[1], path, header, {{"payload.bin", "", std::move(payload), 0}}, {{"k", "v"}});
  if (!written.ok()) {
    fprintf(stderr, "%s\n", written.message().c_str());
    return 1;
  }

  UniqueMem<unsigned char> tail(format::allocAndInitMarker());
  unsigned char params[format::kParamsMarkerSize];
  format::initParamsMarker(params);
  // Round 2 repeats round 1 against a page cache that round 1 has already filled.
  for (int round = 0; round < 2; ++round) {
    long long before = bytesRead();
    auto start = std::chrono::steady_clock::now();
    // Each search gets its own handle, so one search's file position cannot affect the other.
    UniqueFile a(fopen(path.c_str(), "rb"));
    UniqueFile b(fopen(path.c_str(), "rb"));
    long p = format::locateParamsMarker(a.get(), params);
    long t = format::locateTailMarker(b.get(), tail.get());
    double fast = seconds(start);
    long long fastRead = bytesRead() - before;

    before = bytesRead();
    start = std::chrono::steady_clock::now();
    UniqueFile c(fopen(path.c_str(), "rb"));
    UniqueFile d(fopen(path.c_str(), "rb"));
    long p2 = format::scanToMarker(c.get(), params, format::kParamsMarkerSize);
    long t2 = format::scanToMarker(d.get(), tail.get(), format::kTailMarkerSize);
    double full = seconds(start);
    long long fullRead = bytesRead() - before;
    // OFFSETS DIFFER is appended when the fixed-place lookups and the full search disagree on
    // either marker.
    printf("%ld MiB installer, round %d: fixed places %.3f ms (%lld bytes read), full search %.1f ms (%lld bytes read)%s\n",
           sizeMiB, round + 1, fast * 1000, fastRead, full * 1000, fullRead,
           (p == p2 && t == t2) ? "" : "  OFFSETS DIFFER");
  }
  // The generated installer is removed on success only; an early failure return leaves it in
  // WORK_DIR.
  unlink(path.c_str());
  return 0;
}
