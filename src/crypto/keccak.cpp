#include "crypto/keccak.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

namespace crypto {

// Byte i of a block lands in byte i % 8 of lane i / 8; loading lanes with
// memcpy gives that order only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lane loading assumes little-endian order");

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline uint64_t rol(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

inline uint64_t loadLane(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The permutation keeps all 25 lanes in locals (sXY is lane x + 5y) and
// alternates between two sets, s and t, so no round copies lanes back; rounds
// run in pairs. The round bodies are written out in full: that is what lets
// the compiler keep lanes in registers and interleave the rotations, and it
// is several times faster than loops over lane indexes. Pi is folded into
// which lane each row of chi reads.
#define TESSARON_KECCAK_LOCALS                                                                   \
  uint64_t t00, t10, t20, t30, t40, t01, t11, t21, t31, t41, t02, t12, t22, t32, t42, t03, t13, \
      t23, t33, t43, t04, t14, t24, t34, t44;                                                    \
  uint64_t b0, b1, b2, b3, b4, c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;

#define TESSARON_KECCAK_PERMUTE \
  for (int round = 0; round < 24; round += 2) { \
      c0 = s00 ^ s01 ^ s02 ^ s03 ^ s04; \
      c1 = s10 ^ s11 ^ s12 ^ s13 ^ s14; \
      c2 = s20 ^ s21 ^ s22 ^ s23 ^ s24; \
      c3 = s30 ^ s31 ^ s32 ^ s33 ^ s34; \
      c4 = s40 ^ s41 ^ s42 ^ s43 ^ s44; \
      d0 = c4 ^ rol(c1, 1); \
      d1 = c0 ^ rol(c2, 1); \
      d2 = c1 ^ rol(c3, 1); \
      d3 = c2 ^ rol(c4, 1); \
      d4 = c3 ^ rol(c0, 1); \
      b0 = s00 ^ d0; \
      b1 = rol(s11 ^ d1, 44); \
      b2 = rol(s22 ^ d2, 43); \
      b3 = rol(s33 ^ d3, 21); \
      b4 = rol(s44 ^ d4, 14); \
      t00 = b0 ^ (~b1 & b2) ^ kRoundConstants[round]; \
      t10 = b1 ^ (~b2 & b3); \
      t20 = b2 ^ (~b3 & b4); \
      t30 = b3 ^ (~b4 & b0); \
      t40 = b4 ^ (~b0 & b1); \
      b0 = rol(s30 ^ d3, 28); \
      b1 = rol(s41 ^ d4, 20); \
      b2 = rol(s02 ^ d0, 3); \
      b3 = rol(s13 ^ d1, 45); \
      b4 = rol(s24 ^ d2, 61); \
      t01 = b0 ^ (~b1 & b2); \
      t11 = b1 ^ (~b2 & b3); \
      t21 = b2 ^ (~b3 & b4); \
      t31 = b3 ^ (~b4 & b0); \
      t41 = b4 ^ (~b0 & b1); \
      b0 = rol(s10 ^ d1, 1); \
      b1 = rol(s21 ^ d2, 6); \
      b2 = rol(s32 ^ d3, 25); \
      b3 = rol(s43 ^ d4, 8); \
      b4 = rol(s04 ^ d0, 18); \
      t02 = b0 ^ (~b1 & b2); \
      t12 = b1 ^ (~b2 & b3); \
      t22 = b2 ^ (~b3 & b4); \
      t32 = b3 ^ (~b4 & b0); \
      t42 = b4 ^ (~b0 & b1); \
      b0 = rol(s40 ^ d4, 27); \
      b1 = rol(s01 ^ d0, 36); \
      b2 = rol(s12 ^ d1, 10); \
      b3 = rol(s23 ^ d2, 15); \
      b4 = rol(s34 ^ d3, 56); \
      t03 = b0 ^ (~b1 & b2); \
      t13 = b1 ^ (~b2 & b3); \
      t23 = b2 ^ (~b3 & b4); \
      t33 = b3 ^ (~b4 & b0); \
      t43 = b4 ^ (~b0 & b1); \
      b0 = rol(s20 ^ d2, 62); \
      b1 = rol(s31 ^ d3, 55); \
      b2 = rol(s42 ^ d4, 39); \
      b3 = rol(s03 ^ d0, 41); \
      b4 = rol(s14 ^ d1, 2); \
      t04 = b0 ^ (~b1 & b2); \
      t14 = b1 ^ (~b2 & b3); \
      t24 = b2 ^ (~b3 & b4); \
      t34 = b3 ^ (~b4 & b0); \
      t44 = b4 ^ (~b0 & b1); \
      c0 = t00 ^ t01 ^ t02 ^ t03 ^ t04; \
      c1 = t10 ^ t11 ^ t12 ^ t13 ^ t14; \
      c2 = t20 ^ t21 ^ t22 ^ t23 ^ t24; \
      c3 = t30 ^ t31 ^ t32 ^ t33 ^ t34; \
      c4 = t40 ^ t41 ^ t42 ^ t43 ^ t44; \
      d0 = c4 ^ rol(c1, 1); \
      d1 = c0 ^ rol(c2, 1); \
      d2 = c1 ^ rol(c3, 1); \
      d3 = c2 ^ rol(c4, 1); \
      d4 = c3 ^ rol(c0, 1); \
      b0 = t00 ^ d0; \
      b1 = rol(t11 ^ d1, 44); \
      b2 = rol(t22 ^ d2, 43); \
      b3 = rol(t33 ^ d3, 21); \
      b4 = rol(t44 ^ d4, 14); \
      s00 = b0 ^ (~b1 & b2) ^ kRoundConstants[round + 1]; \
      s10 = b1 ^ (~b2 & b3); \
      s20 = b2 ^ (~b3 & b4); \
      s30 = b3 ^ (~b4 & b0); \
      s40 = b4 ^ (~b0 & b1); \
      b0 = rol(t30 ^ d3, 28); \
      b1 = rol(t41 ^ d4, 20); \
      b2 = rol(t02 ^ d0, 3); \
      b3 = rol(t13 ^ d1, 45); \
      b4 = rol(t24 ^ d2, 61); \
      s01 = b0 ^ (~b1 & b2); \
      s11 = b1 ^ (~b2 & b3); \
      s21 = b2 ^ (~b3 & b4); \
      s31 = b3 ^ (~b4 & b0); \
      s41 = b4 ^ (~b0 & b1); \
      b0 = rol(t10 ^ d1, 1); \
      b1 = rol(t21 ^ d2, 6); \
      b2 = rol(t32 ^ d3, 25); \
      b3 = rol(t43 ^ d4, 8); \
      b4 = rol(t04 ^ d0, 18); \
      s02 = b0 ^ (~b1 & b2); \
      s12 = b1 ^ (~b2 & b3); \
      s22 = b2 ^ (~b3 & b4); \
      s32 = b3 ^ (~b4 & b0); \
      s42 = b4 ^ (~b0 & b1); \
      b0 = rol(t40 ^ d4, 27); \
      b1 = rol(t01 ^ d0, 36); \
      b2 = rol(t12 ^ d1, 10); \
      b3 = rol(t23 ^ d2, 15); \
      b4 = rol(t34 ^ d3, 56); \
      s03 = b0 ^ (~b1 & b2); \
      s13 = b1 ^ (~b2 & b3); \
      s23 = b2 ^ (~b3 & b4); \
      s33 = b3 ^ (~b4 & b0); \
      s43 = b4 ^ (~b0 & b1); \
      b0 = rol(t20 ^ d2, 62); \
      b1 = rol(t31 ^ d3, 55); \
      b2 = rol(t42 ^ d4, 39); \
      b3 = rol(t03 ^ d0, 41); \
      b4 = rol(t14 ^ d1, 2); \
      s04 = b0 ^ (~b1 & b2); \
      s14 = b1 ^ (~b2 & b3); \
      s24 = b2 ^ (~b3 & b4); \
      s34 = b3 ^ (~b4 & b0); \
      s44 = b4 ^ (~b0 & b1); \
  }

// Whole blocks run through the same locals, so a long input touches the state
// in memory only at its start and its end.
inline __attribute__((always_inline)) void absorbBody(uint64_t lanes[25], const unsigned char* in,
                                                      size_t blocks) {
  uint64_t s00 = lanes[0];
  uint64_t s10 = lanes[1];
  uint64_t s20 = lanes[2];
  uint64_t s30 = lanes[3];
  uint64_t s40 = lanes[4];
  uint64_t s01 = lanes[5];
  uint64_t s11 = lanes[6];
  uint64_t s21 = lanes[7];
  uint64_t s31 = lanes[8];
  uint64_t s41 = lanes[9];
  uint64_t s02 = lanes[10];
  uint64_t s12 = lanes[11];
  uint64_t s22 = lanes[12];
  uint64_t s32 = lanes[13];
  uint64_t s42 = lanes[14];
  uint64_t s03 = lanes[15];
  uint64_t s13 = lanes[16];
  uint64_t s23 = lanes[17];
  uint64_t s33 = lanes[18];
  uint64_t s43 = lanes[19];
  uint64_t s04 = lanes[20];
  uint64_t s14 = lanes[21];
  uint64_t s24 = lanes[22];
  uint64_t s34 = lanes[23];
  uint64_t s44 = lanes[24];
  TESSARON_KECCAK_LOCALS
  for (; blocks > 0; --blocks, in += kKeccakRateBytes) {
    s00 ^= loadLane(in + 0);
    s10 ^= loadLane(in + 8);
    s20 ^= loadLane(in + 16);
    s30 ^= loadLane(in + 24);
    s40 ^= loadLane(in + 32);
    s01 ^= loadLane(in + 40);
    s11 ^= loadLane(in + 48);
    s21 ^= loadLane(in + 56);
    s31 ^= loadLane(in + 64);
    s41 ^= loadLane(in + 72);
    s02 ^= loadLane(in + 80);
    s12 ^= loadLane(in + 88);
    s22 ^= loadLane(in + 96);
    s32 ^= loadLane(in + 104);
    s42 ^= loadLane(in + 112);
    s03 ^= loadLane(in + 120);
    s13 ^= loadLane(in + 128);
    TESSARON_KECCAK_PERMUTE
  }
  lanes[0] = s00;
  lanes[1] = s10;
  lanes[2] = s20;
  lanes[3] = s30;
  lanes[4] = s40;
  lanes[5] = s01;
  lanes[6] = s11;
  lanes[7] = s21;
  lanes[8] = s31;
  lanes[9] = s41;
  lanes[10] = s02;
  lanes[11] = s12;
  lanes[12] = s22;
  lanes[13] = s32;
  lanes[14] = s42;
  lanes[15] = s03;
  lanes[16] = s13;
  lanes[17] = s23;
  lanes[18] = s33;
  lanes[19] = s43;
  lanes[20] = s04;
  lanes[21] = s14;
  lanes[22] = s24;
  lanes[23] = s34;
  lanes[24] = s44;
}

// Chi's "not b and c" is one instruction (andn) with BMI1 instead of two; the
// same body compiled both ways is chosen by the CPU at run time, because the
// installer must also run on CPUs without it.
void absorbPlain(uint64_t lanes[25], const unsigned char* in, size_t blocks) { absorbBody(lanes, in, blocks); }

__attribute__((target("bmi"))) void absorbBmi(uint64_t lanes[25], const unsigned char* in, size_t blocks) {
  absorbBody(lanes, in, blocks);
}

bool cpuHasBmi() {
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) != 0;
}

std::atomic<bool> bmiEnabled{true};

void absorbBlocks(uint64_t lanes[25], const unsigned char* in, size_t blocks) {
  static const bool hasBmi = cpuHasBmi();
  if (hasBmi && bmiEnabled.load(std::memory_order_relaxed)) {
    absorbBmi(lanes, in, blocks);
  } else {
    absorbPlain(lanes, in, blocks);
  }
}

void xorBytes(uint64_t lanes[25], size_t offset, const unsigned char* in, size_t n) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(lanes);
  for (size_t i = 0; i < n; ++i) bytes[offset + i] ^= in[i];
}

}  // namespace

void keccakF1600(uint64_t lanes[25]) {
  // Absorbing zeros is the bare permutation; it keeps one copy of the rounds.
  static const unsigned char zeros[kKeccakRateBytes] = {};
  absorbBlocks(lanes, zeros, 1);
}

void setKeccakAcceleration(bool enabled) { bmiEnabled.store(enabled, std::memory_order_relaxed); }

void keccakInit(KeccakState* state) { memset(state, 0, sizeof *state); }

int keccakUpdate(KeccakState* state, const unsigned char* bytes, uint64_t bitCount) {
  if (state->finished || bitCount % 8 != 0) return -1;
  size_t n = static_cast<size_t>(bitCount / 8);
  if (state->position > 0) {
    size_t take = kKeccakRateBytes - state->position;
    if (take > n) take = n;
    xorBytes(state->lanes, state->position, bytes, take);
    state->position += static_cast<uint32_t>(take);
    bytes += take;
    n -= take;
    if (state->position < kKeccakRateBytes) return 0;
    keccakF1600(state->lanes);
    state->position = 0;
  }
  size_t blocks = n / kKeccakRateBytes;
  if (blocks > 0) {
    absorbBlocks(state->lanes, bytes, blocks);
    bytes += blocks * kKeccakRateBytes;
    n -= blocks * kKeccakRateBytes;
  }
  xorBytes(state->lanes, 0, bytes, n);
  state->position = static_cast<uint32_t>(n);
  return 0;
}

int keccakFinal(KeccakState* state, unsigned char digest[kKeccak256DigestBytes]) {
  if (state->finished) return -1;
  // A block is permuted as soon as it fills, so fewer than 136 bytes are
  // pending here: an input of whole blocks gets a block holding only padding,
  // and with 135 bytes pending both padding bits share the last byte (0x81).
  unsigned char* bytes = reinterpret_cast<unsigned char*>(state->lanes);
  bytes[state->position] ^= 0x01;
  bytes[kKeccakRateBytes - 1] ^= 0x80;
  keccakF1600(state->lanes);
  memcpy(digest, state->lanes, kKeccak256DigestBytes);
  state->finished = 1;
  return 0;
}

}  // namespace crypto
