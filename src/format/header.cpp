/*
 * Drives reading, freeing, checking and writing the tail header from one table, kHeaderFields,
 * whose member pointers tie each label and read size to both the launcher's char* struct and the
 * builder's string struct. Reading and writing walk the table in the same order, so the table
 * order is the file order, and a read size here must match the size the launcher reads with.
 */
#include "format/header.h"

#include <cstdlib>
#include <cstring>

#include "format/fields.h"

namespace format {

const HeaderField kHeaderFields[kHeaderFieldCount] = {
    {"App Name", 1024, &TailHeader::appName, &HeaderValues::appName},
    {"App Version", 1024, &TailHeader::appVersion, &HeaderValues::appVersion},
    {"JRE Version", 1024, &TailHeader::jreVersion, &HeaderValues::jreVersion},
    {"GU Version", 1024, &TailHeader::guVersion, &HeaderValues::guVersion},
    {"Min Splash MS", 1024, &TailHeader::minSplashMs, &HeaderValues::minSplashMs},
    {"Signature Public Key", 8192, &TailHeader::publicKeyHex, &HeaderValues::publicKeyHex},
    {"Can Override Splash", 1024, &TailHeader::canOverrideSplash, &HeaderValues::canOverrideSplash},
    {"Install Type", 1024, &TailHeader::installType, &HeaderValues::installType},
    {"Silent Parameter", 1024, &TailHeader::silentParameter, &HeaderValues::silentParameter},
    {"Required Java Version", 1024, &TailHeader::requiredJavaVersion, &HeaderValues::requiredJavaVersion},
    {"Update URL", 5000, &TailHeader::updateUrl, &HeaderValues::updateUrl},
};

int readTailHeader(FILE* stream, TailHeader* header, bool warn) {
  int firstCut = -1;
  for (int i = 0; i < kHeaderFieldCount; ++i) {
    const HeaderField& f = kHeaderFields[i];
    bool cut = false;
    // readString does not report a cut, so the length test below recovers it: a field holding more
    // than size - 2 characters, e.g. 1023 in a 1024-byte block, was stopped at size - 1.
    char* text = warn ? readString(stream, f.label, f.size) : readField(stream, f.size, &cut);
    if (text && strlen(text) > longestField(f.size)) cut = true;
    // Only the first cut is kept, because every field after it starts inside the rest of that
    // field.
    if (cut && firstCut < 0) firstCut = i;
    // The header takes the block; releaseTailHeader frees it.
    header->*f.read = text;
  }
  return firstCut;
}

void releaseTailHeader(TailHeader* header) {
  for (const HeaderField& f : kHeaderFields) {
    free(header->*f.read);
    // Nulling the pointer means a second release frees nothing.
    header->*f.read = nullptr;
  }
}

util::Result checkHeader(const HeaderValues& header) {
  for (const HeaderField& f : kHeaderFields) {
    const std::string& text = header.*f.written;
    if (text.size() > longestField(f.size)) {
      return util::Result::failed(std::string("the header field \"") + f.label + "\" has " +
                                  std::to_string(text.size()) + " characters; the installer reads at most " +
                                  std::to_string(longestField(f.size)));
    }
    if (text.find('\0') != std::string::npos) {
      return util::Result::failed(std::string("the header field \"") + f.label + "\" holds a NUL character");
    }
  }
  return {};
}

util::Result writeHeader(FILE* out, const HeaderValues& header) {
  // Every field is checked before any is written, so a rejected header leaves nothing in out.
  if (util::Result r = checkHeader(header); !r.ok()) return r;
  for (const HeaderField& f : kHeaderFields) {
    if (!writeField(out, header.*f.written)) {
      return util::Result::failed(std::string("cannot write the header field \"") + f.label + "\"");
    }
  }
  return {};
}

}  // namespace format
