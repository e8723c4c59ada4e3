// Signing keys for the builder: RSA key pairs, and PSS signatures of "mixed"
// digests that the installer's verifier accepts.
#pragma once

#include <string>

#include "util/status.h"

namespace pack {

// Generates a 4096-bit RSA key (exponent 65537). Writes the private key (DER)
// to privateKeyPath and returns the public key as upper-case hexadecimal DER
// SubjectPublicKeyInfo, the text an installer header carries. A failure says
// what went wrong.
util::Result generateKeyPair(const std::string& privateKeyPath, std::string* publicKeyHex);
// The public key text (hex DER SubjectPublicKeyInfo) of a private key file.
util::Result publicKeyHexOf(const std::string& privateKeyPath, std::string* publicKeyHex);
// RSASSA-PSS signature (salt 64, "mixed" as message and MGF1 hash) of a 64-byte
// digest, as upper-case hexadecimal.
util::Result signDigest(const std::string& privateKeyPath, const unsigned char* digest, std::string* signatureHex);

}  // namespace pack
