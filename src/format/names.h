// The names that component files carry inside a tail and on the update
// server: archives, version files, and the updater's own component name.
#pragma once

#include <cstddef>
#include <string>

namespace format {

// The DedarurAvuzuvo's component name.
constexpr char kGuComponent[] = "Tessaron";

// What every launch-properties file's name starts with, in a component's
// version folder.
constexpr char kLaunchPropertiesPrefix[] = "TSLaunchProperties-";

// The vendor's signed key list in an update folder, and the record inside it:
// a line "sequence N", then one public key (hexadecimal DER of a
// SubjectPublicKeyInfo) a line.
constexpr char kKeyListName[] = "Tessaron-keys.p2";
constexpr char kKeyListRecord[] = "TessaronKeys.txt";
constexpr char kKeyListSequence[] = "sequence ";

// "Tessaron-<component>-<version>-archive.p2.l2"
std::string archiveName(const std::string& component, const std::string& version);
// "Tessaron-<component>-<from>-to-<to>-patch.p2.l2": what turns the version
// folder of from into that of to.
std::string patchName(const std::string& component, const std::string& from, const std::string& to);
// "Tessaron-<component>-version.txt"
std::string versionFileName(const std::string& component);

// The same names into a caller's buffer; the result is snprintf's, so a
// value of size or more means the name did not fit.
int archiveName(char* buffer, size_t size, const char* component, const char* version);
int versionFileName(char* buffer, size_t size, const char* component);

}  // namespace format
