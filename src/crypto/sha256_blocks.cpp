/*
 * Adds a SHA-256 update that keeps libtomcrypt's sha256 state and buffering but compresses whole
 * 64-byte blocks with the CPU's SHA instructions. Whether the CPU has them is probed once at
 * static initialisation, and an atomic flag lets a test switch the fast path off.
 * sha256ProcessFast splits each input three ways: libtomcrypt tops up its pending partial block,
 * compressBlocks handles the whole blocks after it, and libtomcrypt buffers the tail. Because the
 * bit count is advanced the same way libtomcrypt does it, sha256_desc.done finishes the state
 * unchanged.
 */
#include "crypto/sha256_blocks.h"

#include <cpuid.h>
#include <immintrin.h>
#include <tomcrypt.h>

#include <atomic>
#include <cstdint>

namespace crypto {
namespace {

// libtomcrypt buffers partial blocks of this size, so the fast path hands it only whole multiples.
constexpr unsigned long kBlockBytes = 64;

// The 16-byte alignment is required because _mm_load_si128 below does aligned loads of four
// entries at a time.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

bool cpuHasShaInstructions() {
  unsigned a, b, c, d;
  // The SSSE3 and SSE4.1 bits are in ECX of leaf 1, while the SHA bit is in EBX of leaf 7, subleaf
  // 0; either leaf failing means no acceleration.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = (c & bit_SSSE3) != 0;
  bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}

// Probed once during static initialisation, so each call costs only a flag test.
const bool cpuHasSha = cpuHasShaInstructions();
// Relaxed ordering is enough because the flag guards no other data, and both paths produce the
// same digest.
std::atomic<bool> accelerationEnabled{true};

// The instructions work on the state split as (A, B, E, F) and (C, D, G, H),
// four message words and round constants at a time; two sha256rnds2 steps
// make four rounds. Message words 16..63 come from sha256msg1/msg2 plus the
// W[t-7] term, which straddles two earlier message vectors.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(uint32_t state[8], const unsigned char* in,
                                                                 unsigned long blocks) {
  // This shuffle mask reverses the bytes inside each 32-bit lane, turning the block's big-endian
  // message words into native integers.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, in += kBlockBytes) {
    // The saved values are for the feed-forward at the end of the block, where each state word
    // adds its value from before the block.
    const __m128i savedAbef = abef;
    const __m128i savedCdgh = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), byteSwap);
    // There are 16 groups of four rounds each, which gives 64 rounds per block.
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // w[g & 3] still holds W[4g-16 .. 4g-13]; it becomes W[4g .. 4g+3].
        __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
      }
      // The high two words are moved down for the second rnds2, because each rnds2 uses only the
      // low two words of k.
      __m128i k = _mm_add_epi32(w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, savedAbef);
    cdgh = _mm_add_epi32(cdgh, savedCdgh);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

}  // namespace

bool sha256Accelerated() { return cpuHasSha && accelerationEnabled.load(std::memory_order_relaxed); }

void setSha256Acceleration(bool enabled) { accelerationEnabled.store(enabled, std::memory_order_relaxed); }

int sha256ProcessFast(hash_state* md, const unsigned char* in, unsigned long length) {
  // Inputs shorter than one block never contain a whole block, so libtomcrypt takes them as they
  // are.
  if (!sha256Accelerated() || length < kBlockBytes) return sha256_desc.process(md, in, length);
  // libtomcrypt fills its pending partial block and keeps the tail; only the
  // whole blocks in between take the fast path, with the bit count kept as
  // libtomcrypt keeps it.
  sha256_state* s = &md->sha256;
  // Example: with curlen 40 and length 100, fill is 24, which completes the pending block; 76
  // bytes remain, giving one fast block and a 12-byte tail.
  if (s->curlen > 0) {
    unsigned long fill = kBlockBytes - s->curlen;
    if (fill > length) fill = length;
    int err = sha256_desc.process(md, in, fill);
    if (err != CRYPT_OK) return err;
    in += fill;
    length -= fill;
  }
  unsigned long blocks = length / kBlockBytes;
  if (blocks > 0) {
    ulong64 bits = static_cast<ulong64>(blocks) * kBlockBytes * 8;
    // If the addition would wrap, the call fails before any state changes.
    if (s->length + bits < s->length) return CRYPT_HASH_OVERFLOW;
    uint32_t words[8];
    // The words are copied into a packed 32-bit array because compressBlocks loads the eight words
    // as two 128-bit vectors.
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint32_t>(s->state[i]);
    compressBlocks(words, in, blocks);
    for (int i = 0; i < 8; ++i) s->state[i] = words[i];
    s->length += bits;
    in += blocks * kBlockBytes;
    length -= blocks * kBlockBytes;
  }
  return length > 0 ? sha256_desc.process(md, in, length) : CRYPT_OK;
}

}  // namespace crypto
