/*
 * Turns a key list's text into a sequence number and imported public keys. Each line is trimmed; a
 * sequence line may appear once, with 1 to 18 digits, or the whole parse fails and every key
 * imported so far is released. Any other line is tried as hexadecimal DER and passed over when it
 * does not import.
 */
#include "runtime/key_list_text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/verify.h"
#include "format/names.h"
#include "util/text.h"

namespace runtime {

namespace {

// What both readers of a list trim off its lines.
constexpr char kWhitespace[] = " \t\r\n\f\v";

// One public key from a line of hexadecimal DER; nullptr when it does not import.
Rsa_key* importKey(const std::string& line) {
  if (line.size() % 2 != 0 || line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return nullptr;
  std::vector<unsigned char> der(line.size() / 2 + 2);
  int n = util::hexToBytes(der.data(), static_cast<int>(der.size()), line.c_str());
  return crypto::loadSubjectPublicKeyInfo(der.data(), n);
}

void trimWhitespace(std::string* text) {
  size_t end = text->find_last_not_of(kWhitespace);
  text->erase(end == std::string::npos ? 0 : end + 1);
  text->erase(0, text->find_first_not_of(kWhitespace));
}

bool isSequenceNumber(const std::string& text) {
  // At most 18 digits keeps the number below 10^18, within long long, so atoll cannot overflow.
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

KeyListText parseKeyList(const std::string& text) {
  KeyListText list;
  const size_t prefix = strlen(format::kKeyListSequence);
  bool sawSequence = false;
  bool ok = true;
  size_t start = 0;
  // The <= lets a last line without a newline be read; for "a\n" the lines are "a" and then an
  // empty one at start 2, which is skipped.
  while (start <= text.size() && ok) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    trimWhitespace(&line);
    if (line.empty()) continue;
    if (line.compare(0, prefix, format::kKeyListSequence) == 0) {
      std::string number = line.substr(prefix);
      trimWhitespace(&number);
      // A second sequence line fails even when well formed, since sawSequence is already set.
      ok = !sawSequence && isSequenceNumber(number);
      sawSequence = true;
      if (ok) list.sequence = atoll(number.c_str());
    } else if (Rsa_key* key = importKey(line)) {
      list.keys.push_back(key);
    }
  }
  list.ok = ok;
  // On failure the keys are freed here, so the caller gets an empty vector.
  if (!ok) releaseKeys(&list.keys);
  return list;
}

void releaseKeys(std::vector<Rsa_key*>* keys) {
  for (Rsa_key* key : *keys) crypto::releasePublicKey(key);
  keys->clear();
}

}  // namespace runtime
