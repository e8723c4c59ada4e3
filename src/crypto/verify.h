// Archive signatures: the 64-byte "mixed" digest (SHA-256 then Keccak-256) and
// RSASSA-PSS verification with a key imported from DER.
#pragma once

#include <cstdint>

struct Rsa_key;  // libtomcrypt's key object

namespace crypto {


// Caller-owned hashing state, big enough for both halves of the "mixed" hash.
struct HashState {
  alignas(64) unsigned char opaque[1024];
};

// Registers the hash descriptors and starts a "mixed" hash.
bool initHash(HashState* state);
bool updateHash(HashState* state, const unsigned char* bytes, int count);
// A new 64-byte block with the digest, or nullptr.
unsigned char* doFinal(HashState* state);
// A new key, or nullptr after printing "ERROR - unable to import public key.".
Rsa_key* loadDEREncodedPublicKey(const unsigned char* der, int length);
// A new key from exactly one SubjectPublicKeyInfo of an RSA key in DER, or
// nullptr (silently): a bare PKCS #1 key, a private key, a non-canonical
// encoding or anything after the key is refused, so that every reader of a
// key text agrees on it.
Rsa_key* loadSubjectPublicKeyInfo(const unsigned char* der, int length);
// Frees a key from loadDEREncodedPublicKey or loadSubjectPublicKeyInfo; nullptr is allowed.
void releasePublicKey(Rsa_key* key);
// True only when the signature is a valid PSS signature (salt 64, "mixed" as
// message and MGF1 hash) of the digest under the key.
bool verifySignature(const unsigned char* signature, int length, const unsigned char* digest, Rsa_key* key);

// The keys a signature may be made with, tried in order: the installer's,
// then those of a signed key list. A view of keys its maker holds.
struct KeyRing {
  Rsa_key* const* keys = nullptr;
  int count = 0;
};
// The index in ring of the first key under which the signature is valid, or -1.
int findSigningKey(const unsigned char* signature, int length, const unsigned char* digest, const KeyRing& ring);

}  // namespace crypto
