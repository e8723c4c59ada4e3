// The text of a key list (its record, and the copy kept of it): the runtime
// module's own, shared with its tests so that the GU's reader can be held to
// the same grammar.
#pragma once

#include <string>
#include <vector>

struct Rsa_key;

namespace runtime {

// A line "sequence N" (0 when there is none) and one public key a line,
// hexadecimal DER of a SubjectPublicKeyInfo; lines are trimmed of ASCII
// whitespace. ok is false when the sequence line is malformed or repeated; a
// key line that does not import is passed over, so that a list naming a key
// of a kind a later release knows still serves the others.
struct KeyListText {
  bool ok = false;
  long long sequence = 0;
  std::vector<Rsa_key*> keys;  // the caller's to release
};

KeyListText parseKeyList(const std::string& text);
void releaseKeys(std::vector<Rsa_key*>* keys);

}  // namespace runtime
