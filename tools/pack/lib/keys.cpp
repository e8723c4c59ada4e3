/*
 * Generates, loads and uses RSA keys through libtomcrypt for the builder. Each public function
 * first runs prepareLibrary to register the arithmetic provider, the system random source and the
 * archive hashes, then works on a key held in an RsaKeyHolder so that rsa_free runs on every
 * return path once a key exists. Private keys are read as DER from a file and written through
 * PendingFile with owner-only mode. Public keys and signatures leave as upper-case hex. signDigest
 * runs its whole sequence under one static mutex and, when a test seed is set, swaps the system
 * random source for a seeded ChaCha20 one.
 */
#include "keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/mixed_hash.h"
#include "tail_writer.h"
#include "util/holders.h"

using util::UniqueFile;

namespace pack {
namespace {

// Counted in bytes, as rsa_make_key takes it: 512 bytes is the 4096-bit modulus.
constexpr int kModulusBytes = 512;
constexpr long kPublicExponent = 65537;
// Passed to rsa_sign_hash_ex as the PSS salt length.
constexpr unsigned long kSaltBytes = 64;
// The length signed from digest, so callers of signDigest must pass at least 64 bytes.
constexpr int kDigestBytes = 64;
// A key file that fills this buffer completely is refused as too large rather than parsed
// truncated.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

// libtomcrypt's key with the matching rsa_free.
struct RsaKeyHolder {
  rsa_key key;
  // Set only after rsa_make_key or rsa_import succeeded, so the destructor frees only a key that
  // was initialised.
  bool loaded = false;
  RsaKeyHolder() = default;
  RsaKeyHolder(const RsaKeyHolder&) = delete;
  RsaKeyHolder& operator=(const RsaKeyHolder&) = delete;
  ~RsaKeyHolder() {
    if (loaded) rsa_free(&key);
  }
};

// The arithmetic provider, the system random source and the archive hashes.
// Returns the PRNG's registry index, or -1.
int prepareLibrary() {
  // Must be set before any rsa_ call; repeated on every entry because each public function starts
  // here.
  ltc_mp = ltm_desc;
  if (register_prng(&sprng_desc) == -1 || !crypto::registerArchiveHashes()) return -1;
  // The registry index, or -1 if the source is not registered; callers treat any negative value as
  // failure.
  return find_prng("sprng");
}

util::Result unpreparedLibrary() {
  return util::Result::failed("cannot register the random source or the archive hashes");
}

// Two digits per byte, high nibble first: the byte 0x3A becomes "3A".
std::string toUpperHex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::string cryptError(const char* what, int err) { return std::string(what) + ": " + error_to_string(err); }

util::Result exportPublicHex(rsa_key* key, std::string* publicKeyHex) {
  // PK_STD wraps the key in an X.509 SubjectPublicKeyInfo, the form the
  // installer's rsa_import reads from the header.
  std::vector<unsigned char> der(8192);
  // In: the buffer's capacity. Out: the bytes rsa_export actually wrote, which is what gets
  // converted to hex.
  unsigned long length = der.size();
  int err = rsa_export(der.data(), &length, PK_PUBLIC | PK_STD, key);
  if (err != CRYPT_OK) {
    return util::Result::failed(cryptError("cannot export the public key", err));
  }
  *publicKeyHex = toUpperHex(der.data(), length);
  return {};
}

util::Result loadPrivateKey(const std::string& path, RsaKeyHolder* holder) {
  UniqueFile file(fopen(path.c_str(), "rb"));
  if (!file) {
    return util::Result::failed("cannot open key file " + path + ": " + strerror(errno));
  }
  std::vector<unsigned char> der(kMaxKeyFileBytes);
  // One read up to the cap; the checks below decide whether it held the whole file.
  size_t length = fread(der.data(), 1, der.size(), file.get());
  // Equal to the buffer size means the file may be longer than the cap, so it is refused.
  if (ferror(file.get()) || length == 0 || length == der.size()) {
    return util::Result::failed("cannot read key file " + path);
  }
  int err = rsa_import(der.data(), length, &holder->key);
  if (err != CRYPT_OK) {
    return util::Result::failed(cryptError(("cannot read key file " + path).c_str(), err));
  }
  holder->loaded = true;
  // Checked after loaded is set, so an imported public-only key is still freed on this failure.
  if (holder->key.type != PK_PRIVATE) {
    return util::Result::failed("key file " + path + " holds no private key");
  }
  return {};
}

// The private key is readable by its owner only. Written under a private
// name and put in place without replacing anything: an existing key is never
// overwritten, and a link at the name is refused.
util::Result writePrivateFile(const std::string& path, const unsigned char* bytes, size_t n) {
  PendingFile out;
  if (util::Result r = out.create(path); !r.ok()) return r;
  if (fwrite(bytes, 1, n, out.stream()) != n) {
    return util::Result::failed("cannot write key file " + path + ": " + strerror(errno));
  }
  // Owner-only mode; the false argument keeps an existing file at path in place, as the comment
  // above describes.
  return out.commit(0600, false);
}

}  // namespace

// The private key is exported and the public hex produced before anything is written, and
// publicKeyHex is filled only after the file is written, so a caller never receives a public key
// whose private half was not saved.
util::Result generateKeyPair(const std::string& privateKeyPath, std::string* publicKeyHex) {
  int prng = prepareLibrary();
  if (prng < 0) return unpreparedLibrary();
  RsaKeyHolder holder;
  int err = rsa_make_key(nullptr, prng, kModulusBytes, kPublicExponent, &holder.key);
  if (err != CRYPT_OK) {
    return util::Result::failed(cryptError("cannot generate an RSA key", err));
  }
  holder.loaded = true;
  // Room for the DER of a 4096-bit private key with its CRT values.
  std::vector<unsigned char> der(16384);
  unsigned long length = der.size();
  err = rsa_export(der.data(), &length, PK_PRIVATE, &holder.key);
  if (err != CRYPT_OK) {
    return util::Result::failed(cryptError("cannot export the private key", err));
  }
  std::string hex;
  if (util::Result r = exportPublicHex(&holder.key, &hex); !r.ok()) return r;
  if (util::Result r = writePrivateFile(privateKeyPath, der.data(), length); !r.ok()) return r;
  // publicKeyHex may be null when only the key file is wanted.
  if (publicKeyHex != nullptr) *publicKeyHex = hex;
  return {};
}

// Loads the private DER and exports just its public half in the header's hex form.
util::Result publicKeyHexOf(const std::string& privateKeyPath, std::string* publicKeyHex) {
  if (prepareLibrary() < 0) return unpreparedLibrary();
  RsaKeyHolder holder;
  if (util::Result r = loadPrivateKey(privateKeyPath, &holder); !r.ok()) return r;
  std::string hex;
  if (util::Result r = exportPublicHex(&holder.key, &hex); !r.ok()) return r;
  if (publicKeyHex != nullptr) *publicKeyHex = hex;
  return {};
}

util::Result signDigest(const std::string& privateKeyPath, const unsigned char* digest, std::string* signatureHex) {
  // Components are packed on several threads; libtomcrypt's registries are not guarded.
  static std::mutex libraryLock;
  // Held across registration, key loading and signing, since all of them touch libtomcrypt's
  // global tables.
  std::lock_guard<std::mutex> hold(libraryLock);
  int prng = prepareLibrary();
  if (prng < 0) return unpreparedLibrary();
  RsaKeyHolder holder;
  if (util::Result r = loadPrivateKey(privateKeyPath, &holder); !r.ok()) return r;
  // The salt is random. Only the builder's own tests set a seed, to compare
  // two builds byte for byte; a release never has it set.
  prng_state seeded;
  prng_state* state = nullptr;
  // The seeded source mixes the seed and the digest, so the same seed and digest always give the
  // same salt, while different digests still get different salts.
  if (const char* seed = getenv("TESSARON_PACK_TEST_SALT_SEED"); seed && *seed) {
    if (register_prng(&chacha20_prng_desc) == -1 || chacha20_prng_start(&seeded) != CRYPT_OK ||
        chacha20_prng_add_entropy(reinterpret_cast<const unsigned char*>(seed), strlen(seed), &seeded) != CRYPT_OK ||
        chacha20_prng_add_entropy(digest, kDigestBytes, &seeded) != CRYPT_OK || chacha20_prng_ready(&seeded) != CRYPT_OK) {
      return util::Result::failed("cannot seed the salt");
    }
    // This index, together with state, replaces the system source for the signing call below.
    prng = find_prng("chacha20");
    state = &seeded;
  }
  std::vector<unsigned char> signature(8192);
  unsigned long length = signature.size();
  // The "mixed" hash registered by prepareLibrary serves as both the PSS hash and the MGF1 hash,
  // matching what the installer verifies.
  int err = rsa_sign_hash_ex(digest, kDigestBytes, signature.data(), &length, LTC_PKCS_1_PSS, state, prng,
                             find_hash("mixed"), kSaltBytes, &holder.key);
  // The seeded state is released whether or not the signature succeeded.
  if (state) chacha20_prng_done(state);
  if (err != CRYPT_OK) {
    return util::Result::failed(cryptError("cannot sign", err));
  }
  if (signatureHex != nullptr) *signatureHex = toUpperHex(signature.data(), length);
  return {};
}

}  // namespace pack
