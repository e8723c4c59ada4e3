// Throughput of the "mixed" archive digest against sha256sum on the same file,
// and the time to check one 4096-bit PSS signature.
// Usage: bench_mixed_hash [FILE]   (without FILE: 1 GiB of generated data in /tmp)
//        bench_mixed_hash --once FILE   hashes FILE once the way an install does, for
//                                      timing from outside (scripts/bench)
#include <sys/stat.h>
#include <sys/wait.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/keccak.h"
#include "crypto/mixed_hash.h"
#include "crypto/sha256_blocks.h"
#include "crypto/verify.h"
#include "keys.h"
#include "util/holders.h"
#include "util/text.h"

using util::UniqueFile;
using util::UniqueMem;
using util::bytesToHex;
using util::hexToBytes;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Megabytes here are decimal (1e6 bytes).
double mbPerSecond(uint64_t bytes, double secs) { return bytes / 1e6 / secs; }

// Writes whole blocks of 1 << 17 eight-byte words (1 MiB) in native byte order, so the size is
// rounded up to a whole MiB; 1 GiB is exactly 1024 blocks. Returns false when the open, any fwrite
// or the close fails.
bool writeGenerated(const std::string& path, uint64_t bytes) {
  UniqueFile out(fopen(path.c_str(), "wb"));
  if (!out) return false;
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (uint64_t done = 0; done < bytes; done += block.size() * 8) {
    for (uint64_t& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    if (fwrite(block.data(), 8, block.size(), out.get()) != block.size()) return false;
  }
  return out.close() == 0;
}

// Hashes the file the way archive extraction does: fread pieces of chunk bytes.
double hashFile(const std::string& path, size_t chunk, uint64_t* bytes, std::string* hex) {
  // Returns -1 when the file cannot be opened or the hash cannot be started. The time covers the
  // hash's start, every read and the finish.
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return -1;
  std::vector<unsigned char> buffer(chunk);
  crypto::HashState state;
  Clock::time_point start = Clock::now();
  if (!crypto::initHash(&state)) return -1;
  *bytes = 0;
  for (;;) {
    size_t n = fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    // The int cast limits chunk to what fits in an int.
    crypto::updateHash(&state, buffer.data(), static_cast<int>(n));
    *bytes += n;
  }
  UniqueMem<unsigned char> digest(crypto::doFinal(&state));
  double secs = seconds(start);
  char text[129];
  // The 64 digest bytes become 128 hex characters, plus the terminator that text[129] leaves room
  // for.
  bytesToHex(text, digest.get(), 64);
  *hex = text;
  return secs;
}

double runSha256sum(const std::string& path) {
  // Without this flush, the child's freopen would flush its inherited copy of pending output, and
  // that output would appear twice.
  fflush(stdout);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The child's output goes to /dev/null so that only the timings are printed. Exit status 127
    // marks a failed redirect or a failed exec.
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execlp("sha256sum", "sha256sum", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = seconds(start);
  // -1 when sha256sum could not run or failed. The time includes fork and exec.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

void inMemoryHalves() {
  // 64 MiB of one constant byte, hashed four times: 256 MiB per measurement, with no file reads.
  std::vector<unsigned char> data(64 << 20, 0x5A);
  const int rounds = 4;
  uint64_t total = static_cast<uint64_t>(data.size()) * rounds;

  hash_state md;
  unsigned char out[64];
  Clock::time_point start = Clock::now();
  sha256_desc.init(&md);
  for (int i = 0; i < rounds; ++i) sha256_desc.process(&md, data.data(), data.size());
  sha256_desc.done(&md, out);
  printf("  SHA-256 alone (libtomcrypt)   %7.0f MB/s\n", mbPerSecond(total, seconds(start)));

  // The SHA-instruction path is timed only when the CPU offers it.
  if (crypto::sha256Accelerated()) {
    start = Clock::now();
    sha256_desc.init(&md);
    for (int i = 0; i < rounds; ++i) crypto::sha256ProcessFast(&md, data.data(), data.size());
    sha256_desc.done(&md, out);
    printf("  SHA-256 alone (SHA instr.)    %7.0f MB/s\n", mbPerSecond(total, seconds(start)));
  }

  crypto::KeccakState k;
  start = Clock::now();
  crypto::keccakInit(&k);
  // keccakUpdate takes its length in bits, hence the factor of 8.
  for (int i = 0; i < rounds; ++i) crypto::keccakUpdate(&k, data.data(), static_cast<uint64_t>(data.size()) * 8);
  crypto::keccakFinal(&k, out);
  printf("  Keccak-256 alone              %7.0f MB/s\n", mbPerSecond(total, seconds(start)));
}

void signatureCheck(const std::string& folder) {
  std::string keyPath = folder + "/bench-key.der";
  std::string publicHex;
  std::string signatureHex;
  Clock::time_point start = Clock::now();
  if (util::Result r = pack::generateKeyPair(keyPath, &publicHex); !r.ok()) {
    printf("key generation failed: %s\n", r.message().c_str());
    return;
  }
  printf("  4096-bit key generation       %7.2f s\n", seconds(start));
  unsigned char digest[64];
  // A fixed byte pattern stands in as the digest; only the time to sign and check it matters.
  for (int i = 0; i < 64; ++i) digest[i] = static_cast<unsigned char>(i * 7);
  if (util::Result r = pack::signDigest(keyPath, digest, &signatureHex); !r.ok()) {
    printf("signing failed: %s\n", r.message().c_str());
    return;
  }
  unlink(keyPath.c_str());
  // Each decode buffer is sized to half the hex length plus two bytes.
  std::vector<unsigned char> der(publicHex.size() / 2 + 2, 0);
  int derLength = hexToBytes(der.data(), static_cast<int>(der.size()), publicHex.c_str());
  std::vector<unsigned char> signature(signatureHex.size() / 2 + 2, 0);
  int signatureLength = hexToBytes(signature.data(), static_cast<int>(signature.size()), signatureHex.c_str());

  // The timing is the mean of 200 checks; the key import is timed apart from them.
  const int runs = 200;
  start = Clock::now();
  Rsa_key* key = crypto::loadDEREncodedPublicKey(der.data(), derLength);
  double importSecs = seconds(start);
  int valid = 0;
  start = Clock::now();
  // valid reaches runs only when every check accepts the signature that was just made.
  for (int i = 0; i < runs; ++i) valid += crypto::verifySignature(signature.data(), signatureLength, digest, key) ? 1 : 0;
  double perCheck = seconds(start) / runs;
  printf("  public key import             %7.3f ms\n", importSecs * 1e3);
  printf("  one signature check           %7.3f ms  (mean of %d, %d valid)\n", perCheck * 1e3, runs, valid);
}

// The file to hash: the one named, or 1 GiB generated in a new folder under
// /tmp (which the caller removes). False when it cannot be written.
bool chooseInput(int argc, char** argv, std::string* folder, std::string* path) {
  if (argc > 1) {
    *path = argv[1];
    *folder = "/tmp";
    return true;
  }
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
  char tmpl[] = "/tmp/tessaron-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  *folder = tmpl;
  *path = *folder + "/data";
  printf("writing 1 GiB of generated data to %s\n", path->c_str());
  if (!writeGenerated(*path, 1ULL << 30)) {
    fprintf(stderr, "cannot write %s\n", path->c_str());
    return false;
  }
  return true;
}

// The mixed digest of the file in each mode the machine supports; prints the
// digest and leaves the fastest mode on.
void compareModes(const std::string& path) {
  uint64_t bytes = 0;
  std::string hex;
  struct Mode {
    size_t chunk;
    bool accelerated;
    bool parallel;
  } modes[] = {{50000, true, false}, {1 << 20, true, false}, {50000, false, true}, {50000, false, false}};
  for (const Mode& m : modes) {
    // Accelerated modes are skipped on machines without SHA instructions.
    if (m.accelerated && !crypto::sha256Accelerated()) continue;
    crypto::setSha256Acceleration(m.accelerated);
    crypto::setKeccakAcceleration(m.accelerated);
    crypto::setParallelHashing(m.parallel);
    double secs = hashFile(path, m.chunk, &bytes, &hex);
    printf("  mixed, %7zu-byte reads, %s, %s %5.0f MB/s  (%.2f s)\n", m.chunk,
           m.accelerated ? "SHA+BMI code " : "portable code", m.parallel ? "2 threads" : "1 thread ",
           mbPerSecond(bytes, secs), secs);
  }
  crypto::setSha256Acceleration(true);
  crypto::setParallelHashing(true);
  // The digest printed is the last mode's; each mode hashes the same file.
  printf("  mixed digest %s\n", hex.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 0 only when the file was hashed and held at least one byte.
  if (argc == 3 && strcmp(argv[1], "--once") == 0) {
    uint64_t bytes = 0;
    std::string hex;
    return hashFile(argv[2], 50000, &bytes, &hex) >= 0 && bytes > 0 ? 0 : 1;
  }
  std::string folder;
  std::string path;
  if (!chooseInput(argc, argv, &folder, &path)) return 1;

  // sha256sum first, so both read the file from the page cache.
  runSha256sum(path);
  // The first run only fills the page cache; this second run is the one timed.
  double shaSecs = runSha256sum(path);
  printf("\nfile %s, SHA instructions %s\n", path.c_str(), crypto::sha256Accelerated() ? "in use" : "absent");

  struct stat st;
  // The file size from stat turns sha256sum's time into a rate.
  if (stat(path.c_str(), &st) != 0 || shaSecs < 0) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  printf("  sha256sum                     %7.0f MB/s  (%.2f s)\n", mbPerSecond(st.st_size, shaSecs), shaSecs);
  compareModes(path);
  inMemoryHalves();
  // The key file is written into folder, which is /tmp when a file was named; it is unlinked once
  // the signing succeeds.
  signatureCheck(folder);

  // Only generated input is removed; a named file and /tmp stay.
  if (argc <= 1) {
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  return 0;
}
