/*
 * Wraps libtomcrypt for archive signatures: a 64-byte "mixed" hash held in caller memory, RSA
 * public-key import, and PSS verification. initHash registers the descriptors, so it has to run
 * before updateHash or doFinal, which only look "mixed" up by name. A key from either loader is
 * released with releasePublicKey. findSigningKey runs verifySignature over a KeyRing.
 */
#include "crypto/verify.h"

#include <tomcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/mixed_hash.h"

namespace crypto {

namespace {

constexpr int kDigestBytes = 64;
constexpr unsigned long kSaltBytes = 64;

// The caller's opaque buffer is used directly as libtomcrypt's hash_state.
hash_state* hashStateOf(HashState* state) { return reinterpret_cast<hash_state*>(state->opaque); }

}  // namespace

bool initHash(HashState* state) {
  if (!crypto::registerArchiveHashes()) {
    printf("WARNING: Error registering mixed hash");
    fflush(stdout);
    return false;
  }
  int index = find_hash("mixed");
  if (index < 0) return false;
  return hash_descriptor[index].init(hashStateOf(state)) == CRYPT_OK;
}

bool updateHash(HashState* state, const unsigned char* bytes, int count) {
  // A null buffer is accepted only with a count of zero.
  if (count < 0 || (bytes == nullptr && count > 0)) return false;
  int index = find_hash("mixed");
  if (index < 0) return false;
  return hash_descriptor[index].process(hashStateOf(state), bytes, static_cast<unsigned long>(count)) == CRYPT_OK;
}

unsigned char* doFinal(HashState* state) {
  int index = find_hash("mixed");
  if (index < 0) return nullptr;
  // The caller owns the digest and releases it with free.
  unsigned char* digest = static_cast<unsigned char*>(malloc(kDigestBytes));
  if (digest == nullptr) return nullptr;
  if (hash_descriptor[index].done(hashStateOf(state), digest) != CRYPT_OK) {
    free(digest);
    return nullptr;
  }
  return digest;
}

Rsa_key* loadDEREncodedPublicKey(const unsigned char* der, int length) {
  // rsa_import needs a math provider; LibTomMath is selected before every import.
  ltc_mp = ltm_desc;
  Rsa_key* key = static_cast<Rsa_key*>(calloc(1, sizeof(Rsa_key)));
  if (key == nullptr || der == nullptr || length <= 0 ||
      rsa_import(der, static_cast<unsigned long>(length), key) != CRYPT_OK) {
    printf("ERROR - unable to import public key.\n");
    fflush(stdout);
    free(key);
    return nullptr;
  }
  return key;
}

Rsa_key* loadSubjectPublicKeyInfo(const unsigned char* der, int length) {
  ltc_mp = ltm_desc;
  if (der == nullptr || length <= 0) return nullptr;
  Rsa_key* key = static_cast<Rsa_key*>(calloc(1, sizeof(Rsa_key)));
  if (key == nullptr) return nullptr;
  if (rsa_import(der, static_cast<unsigned long>(length), key) != CRYPT_OK) {
    free(key);
    return nullptr;
  }
  // rsa_import also takes PKCS #1 and private keys and may overlook what
  // follows the key: only a key whose canonical SubjectPublicKeyInfo is the
  // input byte for byte is this one.
  std::vector<unsigned char> again(static_cast<size_t>(length) + 64);
  // The extra 64 bytes let a canonical export that is longer than the input still fit, so it fails
  // at the length comparison and not inside rsa_export.
  unsigned long written = again.size();
  bool same = key->type == PK_PUBLIC && rsa_export(again.data(), &written, PK_PUBLIC | PK_STD, key) == CRYPT_OK &&
              written == static_cast<unsigned long>(length) && memcmp(again.data(), der, written) == 0;
  if (!same) {
    releasePublicKey(key);
    return nullptr;
  }
  return key;
}

void releasePublicKey(Rsa_key* key) {
  if (key == nullptr) return;
  rsa_free(key);
  free(key);
}

bool verifySignature(const unsigned char* signature, int length, const unsigned char* digest, Rsa_key* key) {
  // A malformed signature (wrong length, or a block that is no PSS encoding)
  // is an error and says so; a well-formed one for another digest is just
  // invalid. Either way the check fails.
  int valid = 0;
  // Missing arguments, or a failed registration, leave this value in place, so they take the error
  // path.
  int result = CRYPT_INVALID_ARG;
  if (key != nullptr && signature != nullptr && digest != nullptr && length > 0 &&
      crypto::registerArchiveHashes()) {
    // The same "mixed" index serves as both the message hash and the MGF1 hash, and the salt
    // length is 64.
    result = rsa_verify_hash_ex(signature, static_cast<unsigned long>(length), digest, kDigestBytes,
                                LTC_PKCS_1_PSS, find_hash("mixed"), kSaltBytes, &valid, key);
  }
  if (result != CRYPT_OK) {
    printf("ERROR - signature verification failed.\n");
    fflush(stdout);
    return false;
  }
  return valid == 1;
}

int findSigningKey(const unsigned char* signature, int length, const unsigned char* digest, const KeyRing& ring) {
  // The first key in ring order that verifies wins, so a key placed earlier takes precedence.
  for (int i = 0; i < ring.count; ++i)
    if (verifySignature(signature, length, digest, ring.keys[i])) return i;
  return -1;
}

}  // namespace crypto
