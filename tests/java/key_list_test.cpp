// One set of key list texts through both readers: the launcher's and the GU's. They must
// agree on every text, or after a key rotation the launcher would trust other keys than the
// updates, or take a list the GU refuses as newer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "results.h"
#include "runtime/key_list_text.h"
#include "java_support.h"
#include "testsupport.h"

namespace {

using jt::javaOut;

std::string nativeDump(const std::string& path) {
  runtime::KeyListText list = runtime::parseKeyList(ts::readFile(path));
  std::string out = "== " + path + "\n";
  if (!list.ok) return out + "ok=0\n";
  out += "ok=1 sequence=" + std::to_string(list.sequence) + " keys=" + std::to_string(list.keys.size()) + "\n";
  runtime::releaseKeys(&list.keys);
  return out;
}

// The RSAPublicKey inside a SubjectPublicKeyInfo's BIT STRING, as hexadecimal.
std::string pkcs1Of(const std::string& spki) {
  size_t at = spki.find("05000382");
  return at == std::string::npos ? "" : spki.substr(at + 14);
}

struct Case {
  const char* name;
  std::string text;
  const char* nativeView;  // what the launcher's reader makes of it
};

TEST(KeyListReaders, LauncherAndGuReadTheSameLists) {
  std::string java = javaOut("runtime/bin/java");
  std::string dumpJar = javaOut("gu-test/launch-file-dump.jar");
  if (!ts::exists(java) || !ts::exists(dumpJar)) GTEST_SKIP() << "sample Java components not built (no JDK)";
  ts::TempDir dir;
  std::string key;
  ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / "key", &key)));
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string nonMinimal = key;
  ASSERT_EQ(nonMinimal.compare(0, 4, "3082"), 0);
  nonMinimal.replace(0, 4, "308300");  // the same length in one octet more than needed

  const std::vector<Case> cases = {
      {"as the builder writes it", "sequence 5\n" + key + "\n" + key + "\n", "ok=1 sequence=5 keys=2"},
      {"no sequence line", key + "\n", "ok=1 sequence=0 keys=1"},
      {"empty", "", "ok=1 sequence=0 keys=0"},
      {"a repeated sequence line", "sequence 1\nsequence 2\n" + key + "\n", "ok=0"},
      {"a repeated sequence line after a zero", "sequence 0\nsequence 5\n", "ok=0"},
      {"a sequence number of 19 digits", "sequence 1234567890123456789\n", "ok=0"},
      {"a sequence number followed by more", "sequence 5x\n", "ok=0"},
      {"ASCII whitespace around lines and the number", "\t sequence   5 \r\n\v" + key + "\f\r\n\n",
       "ok=1 sequence=5 keys=1"},
      // Whitespace to some readers, not to ours: the lines are not what they seem.
      {"an information separator after the number", "sequence 5\x1c\n", "ok=0"},
      {"an information separator before a key", "sequence 5\n\x1c" + key + "\n", "ok=1 sequence=5 keys=0"},
      {"a tab after the word sequence", "sequence\t5\n" + key + "\n", "ok=1 sequence=0 keys=1"},
      {"key lines that do not import are passed over",
       "sequence 3\nzz\n" + key.substr(0, 100) + "\n" + key + "\n", "ok=1 sequence=3 keys=1"},
      {"upper-case hexadecimal", upper + "\n", "ok=1 sequence=0 keys=1"},
      {"a bare PKCS #1 key", pkcs1Of(key) + "\n", "ok=1 sequence=0 keys=0"},
      {"bytes after the key", key + "00\n", "ok=1 sequence=0 keys=0"},
      {"a length in more octets than needed", nonMinimal + "\n", "ok=1 sequence=0 keys=0"},
  };

  std::vector<std::string> argv = {java, "-cp", javaOut("gu/tessaron-gu.jar") + ":" + dumpJar,
                                   "tessaron.gu.KeyListDump"};
  std::vector<std::string> want;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = dir / ("list-" + std::to_string(i));
    ts::writeFile(path, cases[i].text);
    argv.push_back(path);
    want.push_back(nativeDump(path));
    EXPECT_EQ(want.back(), "== " + path + "\n" + cases[i].nativeView + "\n") << cases[i].name;
  }
  ts::RunResult r = ts::run(argv);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> got = ts::splitLines(r.out);
  ASSERT_EQ(got.size(), 2 * cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[2 * i] + "\n" + got[2 * i + 1] + "\n", want[i]) << cases[i].name;
}

}  // namespace
