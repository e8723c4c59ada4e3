// Signing keys for the builder: RSA key pairs, and PSS signatures of "mixed"
// digests that the installer's verifier accepts.
#pragma once

#include <string>

namespace pack {

// Generates a 4096-bit RSA key (exponent 65537). Writes the private key (DER)
// to privateKeyPath and returns the public key as upper-case hexadecimal DER
// SubjectPublicKeyInfo, the text an installer header carries. False (with a
// message in *error) on failure.
bool generateKeyPair(const std::string& privateKeyPath, std::string* publicKeyHex, std::string* error);
// The public key text (hex DER SubjectPublicKeyInfo) of a private key file.
bool publicKeyHexOf(const std::string& privateKeyPath, std::string* publicKeyHex, std::string* error);
// RSASSA-PSS signature (salt 64, "mixed" as message and MGF1 hash) of a 64-byte
// digest, as upper-case hexadecimal.
bool signDigest(const std::string& privateKeyPath, const unsigned char* digest, std::string* signatureHex,
                std::string* error);

}  // namespace pack
