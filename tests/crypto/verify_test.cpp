// The "mixed" digest, its Keccak-256 half and RSASSA-PSS signatures, checked
// against pycryptodome as an independent implementation (pss_helper.py).
#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keccak.h"
#include "crypto/mixed_hash.h"
#include "crypto/sha256_blocks.h"
#include "crypto/verify.h"
#include "keys.h"
#include "testsupport.h"
#include "util/text.h"
#include "results.h"

using util::hexToBytes;
using util::ok;
using crypto::HashState;
using crypto::KeccakState;
using crypto::doFinal;
using crypto::initHash;
using crypto::keccakFinal;
using crypto::keccakInit;
using crypto::keccakUpdate;
using crypto::loadDEREncodedPublicKey;
using crypto::setKeccakAcceleration;
using crypto::updateHash;
using crypto::verifySignature;

namespace {

// Writes two lowercase hex digits per byte, high nibble first; for example, 0xA5 gives "a5".
std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::vector<unsigned char> bytesOf(const std::string& hex) {
  // The buffer holds hex.size() / 2 bytes plus two spare, then shrinks to the count hexToBytes
  // returns.
  std::vector<unsigned char> bytes(hex.size() / 2 + 2, 0);
  int n = hexToBytes(bytes.data(), static_cast<int>(bytes.size()), hex.c_str());
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

// Deterministic bytes from a seeded Mersenne Twister, so each test sees the same data on every
// run.
std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The mixed digest through the archive interface, fed in pieces of the given sizes (cycled).
std::string mixedHex(const std::string& data, const std::vector<size_t>& pieces = {}) {
  HashState state;
  EXPECT_TRUE(initHash(&state));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t offset = 0;
  // With no pieces, one updateHash call takes all the data. Otherwise the piece sizes cycle and
  // the last piece is clipped to what remains; for example, 10 bytes with {4} are fed as 4, 4, 2.
  // Empty data never calls updateHash.
  for (size_t i = 0; offset < data.size(); ++i) {
    size_t n = pieces.empty() ? data.size() : std::min(pieces[i % pieces.size()], data.size() - offset);
    EXPECT_TRUE(updateHash(&state, p + offset, static_cast<int>(n)));
    offset += n;
  }
  // doFinal returns a heap buffer that the caller releases with free. A null result gives "",
  // which then fails the caller's comparison.
  std::unique_ptr<unsigned char, decltype(&free)> digest(doFinal(&state), free);
  if (!digest) return "";
  // The digest is 64 bytes, and its second 32 bytes are the Keccak-256 half, as the later tests
  // compare.
  return hexOf(digest.get(), 64);
}

// Runs the Python helper with the given arguments and splits its standard output into lines. A
// nonzero exit fails the test, but the lines are still returned.
std::vector<std::string> helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", ts::sourcePath("tests/crypto/pss_helper.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  ts::RunResult r = ts::run(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The second 64 hex digits are the Keccak-256 half on its own, which the descriptor test compares
// against.
const char kAbcMixed[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45";

TEST(MixedHash, AbcIsSha256ThenOriginalKeccak) { EXPECT_EQ(mixedHex("abc"), kAbcMixed); }

TEST(MixedHash, RegistersDescriptorsUnderTheirNamesAndIds) {
  HashState state;
  ASSERT_TRUE(initHash(&state));
  // A second initHash must still succeed and leave the descriptors findable.
  ASSERT_TRUE(initHash(&state));  // again, as every archive does
  int mixed = find_hash("mixed");
  int keccakIndex = find_hash("sha3_256");
  ASSERT_GE(mixed, 0);
  ASSERT_GE(keccakIndex, 0);
  ASSERT_GE(find_hash("sha256"), 0);
  EXPECT_EQ(hash_descriptor[mixed].ID, 20);
  // The mixed digest is 64 bytes, twice the 32 bytes of the Keccak descriptor.
  EXPECT_EQ(hash_descriptor[mixed].hashsize, 64u);
  EXPECT_EQ(hash_descriptor[keccakIndex].ID, 21);
  EXPECT_EQ(hash_descriptor[keccakIndex].hashsize, 32u);

  // libtomcrypt's PSS code hashes into a hash_state of its own build's size.
  unsigned int libraryStateSize = 0;
  ASSERT_EQ(crypt_get_size("hash_state", &libraryStateSize), 0);
  // If the mixed state were larger, hash_state objects built by libtomcrypt could not hold it.
  EXPECT_LE(crypto::mixedStateSize, libraryStateSize);

  // The Keccak descriptor alone, and its refusal of input after the end.
  hash_state md;
  unsigned char out[32];
  ASSERT_EQ(hash_descriptor[keccakIndex].init(&md), CRYPT_OK);
  ASSERT_EQ(hash_descriptor[keccakIndex].process(&md, reinterpret_cast<const unsigned char*>("abc"), 3), CRYPT_OK);
  ASSERT_EQ(hash_descriptor[keccakIndex].done(&md, out), CRYPT_OK);
  EXPECT_EQ(hexOf(out, 32), std::string(kAbcMixed + 64));
  // After done, further input must be refused with -1, not accepted as CRYPT_OK.
  EXPECT_EQ(hash_descriptor[keccakIndex].process(&md, out, 1), -1);
}

// Every length up to 300 crosses the block edges twice: 135 bytes leave one
// byte for both padding bits (0x81), 136 bytes need a block of padding only.
TEST(MixedHash, KeccakAgreesWithPycryptodomeOnEveryShortLengthAndOnMegabytes) {
  ts::TempDir dir;
  std::string data = randomBytes(3 * 1024 * 1024 + 77, 11);
  ts::writeFile(dir / "data", data);
  std::vector<std::string> expected = helper({"keccak", dir / "data"});
  // The helper prints 302 lines: one Keccak digest for each prefix length from 0 to 300, then one
  // for the whole file.
  ASSERT_EQ(expected.size(), 302u);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t n = 0; n <= 300; ++n) {
    KeccakState state;
    keccakInit(&state);
    // keccakUpdate takes its length in bits, hence n * 8.
    keccakUpdate(&state, p, n * 8);
    unsigned char digest[32];
    keccakFinal(&state, digest);
    ASSERT_EQ(hexOf(digest, 32), expected[n]) << "length " << n;
  }
  std::string whole = mixedHex(data);
  // The helper's digest of the whole file must equal the Keccak half of the mixed digest. Its
  // "mixed" command must then match all 128 hex digits.
  EXPECT_EQ(whole.substr(64), expected[301]);
  EXPECT_EQ(whole, helper({"mixed", dir / "data"})[0]);
}

TEST(MixedHash, AnySplitGivesTheOneCallDigest) {
  std::string data = randomBytes(2 * 1024 * 1024 + 1234, 3);
  std::string expected = mixedHex(data);
  // The piece sizes include splits around the 136-byte Keccak block, very large pieces, and a tiny
  // piece after a large one.
  const std::vector<std::vector<size_t>> splits = {
      {50000}, {135, 136, 137}, {16383, 16384, 16385}, {7, 100003}, {1000000}, {65536, 3},
  };
  std::string prefix = data.substr(0, 300000);
  // Every combination of the worker thread and the CPU-specific code paths
  // (SHA instructions, BMI1 Keccak; where the CPU has them) gives one digest.
  for (int mode = 0; mode < 4; ++mode) {
    // Bit 0 of mode turns on the worker thread and bit 1 turns on the CPU-specific code, so the
    // four modes cover every combination.
    bool parallel = (mode & 1) != 0;
    bool accelerated = (mode & 2) != 0;
    crypto::setParallelHashing(parallel);
    crypto::setSha256Acceleration(accelerated);
    setKeccakAcceleration(accelerated);
    SCOPED_TRACE("parallel " + std::to_string(parallel) + ", accelerated " + std::to_string(accelerated));
    EXPECT_EQ(mixedHex(data), expected);
    for (const auto& pieces : splits) EXPECT_EQ(mixedHex(data, pieces), expected) << "pieces from " << pieces[0];
    // 300000 single-byte updates must match one call, which exercises byte-by-byte buffering.
    EXPECT_EQ(mixedHex(prefix, {1}), mixedHex(prefix)) << "single bytes";
  }
  // Leaves all three switches on for the tests that run after this one.
  crypto::setParallelHashing(true);
  crypto::setSha256Acceleration(true);
  setKeccakAcceleration(true);
}

TEST(MixedHash, ConcurrentHashesShareTheWorkerSafely) {
  // Only one hash at a time can use the SHA-256 worker; the others hash on
  // their own thread and must still be right.
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i) inputs.push_back(randomBytes(1024 * 1024 + i, 100 + i));
  std::vector<std::string> expected;
  // The expected digests come from hashing without the worker, so the threaded results are checked
  // against a path that never touches it.
  crypto::setParallelHashing(false);
  for (const std::string& in : inputs) expected.push_back(mixedHex(in, {50000}));
  crypto::setParallelHashing(true);
  std::vector<std::string> got(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i)
    threads.emplace_back([&, i] { got[i] = mixedHex(inputs[i], {50000}); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got, expected);
}

// One 4096-bit key for the whole binary: generating it takes seconds.
class Signatures : public ::testing::Test {
 protected:
  // The static pointers are created here and deleted in TearDownTestSuite, so one key directory
  // serves every Signatures test. An ASSERT failure returns from this function early.
  static void SetUpTestSuite() {
    dir_ = new ts::TempDir;
    keyPath_ = new std::string(*dir_ / "private.der");
    publicHex_ = new std::string;
    ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(*keyPath_, publicHex_)));
  }
  static void TearDownTestSuite() {
    delete publicHex_;
    delete keyPath_;
    delete dir_;
  }

  // Decodes the hex text and imports it. The caller owns the returned key and releases it with
  // rsa_free and then free, as each test does.
  static Rsa_key* publicKey() {
    std::vector<unsigned char> der = bytesOf(*publicHex_);
    return loadDEREncodedPublicKey(der.data(), static_cast<int>(der.size()));
  }

  static std::vector<unsigned char> digestOf(const std::string& text) {
    std::vector<unsigned char> d = bytesOf(mixedHex(text));
    EXPECT_EQ(d.size(), 64u);
    return d;
  }

  // Runs verifySignature and returns its result and what it printed.
  static std::pair<bool, std::string> check(const std::vector<unsigned char>& signature,
                                            const std::vector<unsigned char>& digest, Rsa_key* key) {
    // Capturing standard output lets the tests require silence on a valid or merely mismatched
    // signature and an error line on malformed input.
    testing::internal::CaptureStdout();
    bool ok = verifySignature(signature.data(), static_cast<int>(signature.size()), digest.data(), key);
    return {ok, testing::internal::GetCapturedStdout()};
  }

  static ts::TempDir* dir_;
  static std::string* keyPath_;
  static std::string* publicHex_;
};

ts::TempDir* Signatures::dir_ = nullptr;
std::string* Signatures::keyPath_ = nullptr;
std::string* Signatures::publicHex_ = nullptr;

TEST_F(Signatures, PublicKeyIsUpperCaseSubjectPublicKeyInfo) {
  // 550 bytes of DER: SEQUENCE { rsaEncryption with NULL parameters, BIT STRING { modulus, 65537 } }.
  ASSERT_EQ(publicHex_->size(), 1100u);
  EXPECT_EQ(publicHex_->substr(0, 38), "30820222300D06092A864886F70D0101010500");
  // Only uppercase hex digits may appear.
  EXPECT_EQ(publicHex_->find_first_not_of("0123456789ABCDEF"), std::string::npos);
  std::string again;
  // publicKeyHexOf must derive the same text from the private key file.
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(*keyPath_, &again)));
  EXPECT_EQ(again, *publicHex_);
  Rsa_key* key = publicKey();
  ASSERT_NE(key, nullptr);
  rsa_free(key);
  free(key);
}

TEST_F(Signatures, OwnSignatureVerifiesAndAChangedDigestFailsQuietly) {
  std::vector<unsigned char> digest = digestOf("archive bytes");
  std::string signatureHex;
  ASSERT_TRUE(ts::succeeded(pack::signDigest(*keyPath_, digest.data(), &signatureHex)));
  // 1024 hex digits are 512 bytes, the size of one 4096-bit RSA value.
  ASSERT_EQ(signatureHex.size(), 1024u);
  std::vector<unsigned char> signature = bytesOf(signatureHex);
  Rsa_key* key = publicKey();
  ASSERT_NE(key, nullptr);

  EXPECT_EQ(check(signature, digest, key), std::make_pair(true, std::string()));

  std::vector<unsigned char> changed = digest;
  // Flipping one bit of the digest must make the check fail without printing anything.
  changed[40] ^= 0x01;
  EXPECT_EQ(check(signature, changed, key), std::make_pair(false, std::string()));

  std::vector<unsigned char> tampered = signature;
  tampered[100] ^= 0x20;
  EXPECT_FALSE(check(tampered, digest, key).first);

  std::vector<unsigned char> shorter(signature.begin(), signature.end() - 1);
  // A signature one byte short fails and prints the error line.
  EXPECT_EQ(check(shorter, digest, key), std::make_pair(false, std::string("ERROR - signature verification failed.\n")));

  // A null key must give false.
  EXPECT_EQ(check(signature, digest, nullptr).first, false);
  rsa_free(key);
  free(key);
}

TEST_F(Signatures, InteroperatesWithAnIndependentPssImplementation) {
  std::vector<unsigned char> digest = digestOf("component archive");
  std::string digestHex = hexOf(digest.data(), digest.size());
  Rsa_key* key = publicKey();
  ASSERT_NE(key, nullptr);

  // pycryptodome signs with our private key file; we verify.
  std::vector<std::string> theirs = helper({"sign", *keyPath_, digestHex});
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(check(bytesOf(theirs[0]), digest, key), std::make_pair(true, std::string()));

  // We sign; pycryptodome verifies against the public key text.
  std::string ours;
  ASSERT_TRUE(ts::succeeded(pack::signDigest(*keyPath_, digest.data(), &ours)));
  EXPECT_EQ(helper({"verify", *publicHex_, digestHex, ours}), std::vector<std::string>{"valid"});
  std::vector<unsigned char> other = digestOf("another archive");
  // A signature checked against a different digest must be reported as invalid.
  EXPECT_EQ(helper({"verify", *publicHex_, hexOf(other.data(), 64), ours}), std::vector<std::string>{"invalid"});
  rsa_free(key);
  free(key);
}

TEST(PublicKeyImport, GarbageIsRefusedWithAMessage) {
  // Six bytes that are not a complete key: the import must return null and print exactly one error
  // line.
  const unsigned char garbage[] = {0x30, 0x82, 0x01, 0x00, 0x12, 0x34};
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadDEREncodedPublicKey(garbage, sizeof garbage), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - unable to import public key.\n");
}

}  // namespace
