// Bulk SHA-256 for the "mixed" hash: libtomcrypt's SHA-256 state and its
// buffering, with whole 64-byte blocks compressed by the CPU's SHA
// instructions where it has them. The state stays a libtomcrypt sha256 state,
// so libtomcrypt's init and done work on it unchanged.
#pragma once

union Hash_state;

namespace crypto {

// Same contract as sha256_desc.process.
int sha256ProcessFast(Hash_state* md, const unsigned char* in, unsigned long length);

// True when the SHA instructions are present and in use.
bool sha256Accelerated();
// Test and benchmark hook: false keeps every block on libtomcrypt's code.
void setSha256Acceleration(bool enabled);

}  // namespace crypto
