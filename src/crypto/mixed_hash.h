// The hash descriptors that archive signatures use, for libtomcrypt's hash
// registry: "mixed" (SHA-256 digest then Keccak-256 digest, 64 bytes) and
// "sha3_256" (the original Keccak-256, see keccak.h). libtomcrypt has its own
// FIPS sha3_256_desc, so ours live in this namespace.
#pragma once

struct ltc_hash_descriptor;

namespace crypto {

extern const ltc_hash_descriptor mixed_desc;     // "mixed", id 20, 64-byte digest
extern const ltc_hash_descriptor sha3_256_desc;  // "sha3_256", id 21, 32-byte digest

// Size in bytes of the "mixed" hash state; it fits both the caller's
// HashState and libtomcrypt's own hash_state (PSS hashes on its own stack).
extern const unsigned mixedStateSize;

// Registers mixed_desc, sha256_desc and sha3_256_desc, in that order. Doing it
// again is harmless. False when a registration fails (the registry is full).
bool registerArchiveHashes();

// Where SHA-256 runs without the CPU's SHA instructions, inputs of at least
// this many bytes have their SHA-256 half hashed on a worker thread while the
// calling thread does the Keccak half; everything else stays on the calling
// thread. The digest does not depend on how the input is split.
constexpr unsigned long kParallelHashMinimum = 16 * 1024;

// Test and benchmark hook: false makes every update single-threaded.
void setParallelHashing(bool enabled);

}  // namespace crypto
