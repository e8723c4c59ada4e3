// The keys a downloaded runtime may be signed with: the installer's own and
// those of the vendor's signed key list ("Tessaron-keys.p2" under the update
// URL), judged as the DedarurAvuzuvo judges it and kept where it keeps it, so
// that after a key rotation the launcher and the updates trust the same keys.
#pragma once

#include <string>
#include <vector>

#include "crypto/verify.h"

struct Rsa_key;

namespace runtime {

class TrustedKeys {
 public:
  explicit TrustedKeys(Rsa_key* installerKey);
  ~TrustedKeys();
  TrustedKeys(const TrustedKeys&) = delete;
  TrustedKeys& operator=(const TrustedKeys&) = delete;

  // Trusts, besides the installer's key, the keys of the newest list
  // accepted for the install at master: the server's when a key trusted so
  // far signed it and its sequence number is newer than the kept list's
  // (then kept in place of it), else the kept one. Any doubt about the
  // server's list refuses it (logged); nothing here ends the run. Without an
  // installer key nothing is checked, so nothing is fetched.
  void load(const char* master, const char* updateUrl);
  crypto::KeyRing ring() const { return crypto::KeyRing{keys_.data(), static_cast<int>(keys_.size())}; }

 private:
  void replaceListKeys(std::vector<Rsa_key*> keys);

  std::vector<Rsa_key*> keys_;  // the installer's first (not ours to free), then the list's
};

}  // namespace runtime
