/*
 * Reads installers back. openInstaller parses the file, and forEachRecord walks its records
 * through a visitor lambda that prints each one. When asked, the lambda also has the launcher's
 * judgeComponent check each component archive in its own scratch folder. A QuietExtraction is held
 * for the whole call. A verdict that refuses an archive is collected and the walk goes on, while
 * an error in judging stops it. firstOf then turns the collected failures into one result.
 */
#include "readback.h"

#include <sys/stat.h>
#include <tomcrypt.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "format/params.h"
#include "inputs.h"
#include "installer_reader.h"
#include "keys.h"
#include "temp_folder.h"
#include "util/holders.h"
#include "util/text.h"

namespace pack {

using util::Result;
using util::UniqueMem;
using util::bytesToHex;
using util::hexToBytes;

namespace {

// "SHA256:" and the hex digest of the key's DER bytes.
std::string fingerprint(const std::string& keyHex) {
  // Two hex characters make one byte; the buffer leaves two bytes spare. A result of zero or less
  // means the text did not decode.
  std::vector<unsigned char> der(keyHex.size() / 2 + 2);
  int n = hexToBytes(der.data(), static_cast<int>(der.size()), keyHex.c_str());
  if (n <= 0) return "(not hexadecimal)";
  hash_state state;
  unsigned char digest[32];
  sha256_init(&state);
  // The digest covers the decoded DER bytes, not the hex text. Upper- and lower-case text of one
  // key therefore give the same fingerprint.
  sha256_process(&state, der.data(), static_cast<unsigned long>(n));
  sha256_done(&state, digest);
  char hex[2 * sizeof digest + 1];
  bytesToHex(hex, digest, static_cast<int>(sizeof digest));
  return std::string("SHA256:") + hex;
}

Result printParams(FILE* in, FILE* out) {
  format::ParamsReader reader = format::startParams(in);
  // A count larger than the section can hold is refused before any entry is read.
  if (!format::countFits(reader))
    return Result::failed("the Params Count " + std::to_string(reader.count) +
                          " is more than the Params section can hold");
  fprintf(out, "Parameters (%ld):\n", reader.count);
  char* nameText = nullptr;
  char* valueText = nullptr;
  while (format::readParam(&reader, &nameText, &valueText)) {
    // The holders take ownership of the strings readParam allocated, so each one is freed every
    // time round the loop.
    UniqueMem<char> name(nameText);
    UniqueMem<char> value(valueText);
    std::string shown = value.get();
    // Long values are cut to 97 characters plus "...", 100 in all, so that one line stays
    // readable.
    if (shown.size() > 100) shown = shown.substr(0, 97) + "...";
    fprintf(out, "  %s=%s\n", printable(name.get()).c_str(), printable(shown).c_str());
  }
  return Result();
}



// The expected key's text: the hex a keygen printed (in a file), or derived from a private key file.
Result expectedKeyHex(const std::string& path, std::string* hex) {
  if (Result r = checkReadableFile("the expected key (--key)", path); !r.ok()) return r;
  std::string text;
  // Reads at most 64 KiB of the file.
  readSmallFile(path, 65536, &text);
  std::string trimmed;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) trimmed += c;
  // Text that is all hex once whitespace is removed is taken as the printed key. It is upper-cased
  // so that case does not matter in the comparison.
  if (!trimmed.empty() && trimmed.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    for (char& c : trimmed) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    *hex = trimmed;
    return Result();
  }
  // Anything else is tried as a private key, with the public key text derived from it.
  if (!publicKeyHexOf(path, hex).ok())
    return Result::failed("the expected key (--key) " + path + " is neither public key text nor a private key file");
  return Result();
}


const char* kindOf(const format::RecordHeader& record, const std::string& name) {
  if (record.kind == format::RecordKind::kFolder) return "folder";
  if (record.kind == format::RecordKind::kPack200) return "pack200";
  return isComponentArchive(name) ? "archive" : "file";
}

// The launcher's verdict on the archive record at the stream's position,
// judged in a private scratch folder that goes with it.
ComponentVerdict judgeHere(FILE* in, long length, const std::string& keyHex) {
  // Each archive gets a fresh scratch folder, which is removed when the folder object goes away.
  // Nothing extracted from one archive remains for the next.
  TempFolder scratch("", "tessaron-verify");
  if (scratch.path().empty()) {
    ComponentVerdict v;
    v.said = "FAILED";
    // A verdict with a failed result is treated as a hard error by both callers, ending the walk.
    v.result = Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
    return v;
  }
  return judgeComponent(in, length, keyHex, scratch.path() + "/content");
}

// The first failure and how many more followed it.
Result firstOf(const std::vector<std::string>& failures) {
  // For example, three failures give "<first> (and 2 more)".
  if (failures.empty()) return Result();
  return Result::failed(failures.front() +
                        (failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : ""));
}

}  // namespace

Result inspectInstaller(const std::string& path, bool verify, FILE* out) {
  QuietExtraction quiet;
  OpenedInstaller o;
  Result opened = openInstaller(path, &o, out);
  if (!opened.ok()) return opened;
  fprintf(out, "%-22s %s\n", "Key fingerprint", o.keyHex.empty() ? "(none)" : fingerprint(o.keyHex).c_str());
  std::vector<std::string> failures;
  fprintf(out, "Records:\n");
  auto visit = [&](const format::RecordHeader& record, const std::string& name, long length) {
    fprintf(out, "  %-50s %-7s %12ld bytes", name.c_str(), kindOf(record, name), length);
    if (verify && isComponentArchive(name)) {
      ComponentVerdict v = judgeHere(o.in.get(), length, o.keyHex);
      // Only an error in judging stops the walk. An archive the launcher refuses is recorded in
      // failures, and the listing goes on.
      if (!v.result.ok()) return v.result;
      fprintf(out, "  %ld entries, %s", v.entries, v.said.c_str());
      if (!v.accepted) failures.push_back("the component archive " + name + " failed its check: " + v.said);
    }
    fprintf(out, "\n");
    return Result();
  };
  Result walked = forEachRecord(o.in.get(), o.recordsEnd(), visit);
  if (!walked.ok()) return walked;
  Result shown = printParams(o.params.get(), out);
  if (!shown.ok()) return shown;
  // Trailing bytes are only reported here. verifyInstaller counts them as a failure.
  if (o.fileSize > o.end) fprintf(out, "After the end: %ld bytes that are not part of the installer\n", o.fileSize - o.end);
  return firstOf(failures);
}

Result verifyInstaller(const std::string& path, const std::string& expectedKey, FILE* out) {
  QuietExtraction quiet;
  std::string expected;
  if (!expectedKey.empty()) {
    // The expected key is read before the installer is opened, so a bad --key file fails first.
    Result read = expectedKeyHex(expectedKey, &expected);
    if (!read.ok()) return read;
  }
  OpenedInstaller o;
  // A null output stream keeps the opening quiet; this command prints one line per archive
  // instead.
  Result opened = openInstaller(path, &o, nullptr);
  if (!opened.ok()) return opened;
  std::vector<std::string> failures;
  // A wrong or missing key is recorded without stopping, so each archive is still judged and
  // listed.
  if (!expected.empty() && o.keyHex != expected)
    failures.push_back(o.keyHex.empty() ? "the installer carries no key" : "the installer's key is not the expected one");
  fprintf(out, "Key: %s\n", o.keyHex.empty() ? "(none)" : fingerprint(o.keyHex).c_str());
  int archives = 0;
  auto visit = [&](const format::RecordHeader&, const std::string& name, long length) {
    if (!isComponentArchive(name)) return Result();
    ++archives;
    ComponentVerdict v = judgeHere(o.in.get(), length, o.keyHex);
    if (!v.result.ok()) return v.result;
    fprintf(out, "%-50s %s\n", name.c_str(), v.accepted ? v.said.c_str() : ("FAILED: " + v.said).c_str());
    if (!v.accepted) failures.push_back(name + ": " + v.said);
    return Result();
  };
  Result walked = forEachRecord(o.in.get(), o.recordsEnd(), visit);
  if (!walked.ok()) return walked;
  if (o.fileSize > o.end)
    failures.push_back(std::to_string(o.fileSize - o.end) + " bytes follow the end of the installer");
  if (archives == 0) fprintf(out, "(no component archives)\n");
  return firstOf(failures);
}

}  // namespace pack
