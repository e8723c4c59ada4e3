// Hexadecimal text as keys and signatures arrive: parsing into a buffer of a
// capacity the input chooses (never written past), and bytes written as hex
// parsing back to themselves.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int capacity = data[0] % 64 + 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  int stored = util::hexToBytes(out.data(), capacity, text.c_str());
  if (stored < 0 || stored > capacity - 1) abort();

  const int n = static_cast<int>(size < 4096 ? size : 4096);
  std::vector<char> hex(2 * static_cast<size_t>(n) + 1);
  util::bytesToHex(hex.data(), data, n);
  std::vector<unsigned char> back(static_cast<size_t>(n) + 2);
  int parsed = util::hexToBytes(back.data(), n + 2, hex.data());
  if (parsed != n || memcmp(back.data(), data, static_cast<size_t>(n)) != 0) abort();
  return 0;
}
