// Keccak-256 in its original form (before the FIPS 202 padding change): rate
// 136 bytes, capacity 512 bits, pad10*1 without domain bits. Archive
// signatures hash with this exact variant; FIPS SHA3-256 gives other digests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

constexpr int kKeccakRateBytes = 136;
constexpr int kKeccak256DigestBytes = 32;

// Plain data: hashing states are copied and embedded in caller-owned blocks.
struct KeccakState {
  uint64_t lanes[25];  // lane x + 5y, bytes absorbed little-endian
  uint32_t position;   // bytes already absorbed into the current block (0..135)
  uint32_t finished;   // set by keccakFinal; further input is refused
};

// The 24-round Keccak-f[1600] permutation.
void keccakF1600(uint64_t lanes[25]);
// Test and benchmark hook: false keeps the permutation off the BMI1 build
// even where the CPU has BMI1.
void setKeccakAcceleration(bool enabled);

void keccakInit(KeccakState* state);
// Absorbs bitCount bits (a multiple of 8) from bytes. 0 on success; -1 when the
// state was already finished or bitCount is not whole bytes (nothing absorbed).
int keccakUpdate(KeccakState* state, const unsigned char* bytes, uint64_t bitCount);
// Pads, permutes and writes the 32-byte digest. 0 on success, -1 when the state
// was already finished.
int keccakFinal(KeccakState* state, unsigned char digest[kKeccak256DigestBytes]);

}  // namespace crypto
