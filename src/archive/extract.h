// Archive records: extraction of the wrapper tail's embedded files one record
// at a time, and of whole component archives closed by a signature block.
#pragma once

#include <cstdio>

#include "crypto/verify.h"
#include "util/status.h"

struct Rsa_key;

namespace archive {

// The one copy buffer that carries all record content from a stream to its
// file; extraction runs on the main thread only, so it is never shared.
constexpr long kArchiveBufferSize = 1000000;
extern unsigned char archive_buffer[kArchiveBufferSize];

// What became of a component archive. A rejected archive's destination has
// been emptied; callers must never install it.
enum class ArchiveVerdict {
  kVerified,
  kUnsigned,  // accepted: no signature block, or no key to check it with
  kRejected,
  kNone,      // the record was no component archive: nothing was checked
};

// How record mode hands a ".p2.l2" record to the LZMA tool.
enum class LzmaCall {
  kFiles,   // "d IN OUT": the record is written out, decoded into a second file, and that is extracted
  kStream,  // "s LENGTH": decoded where it lies in the stream while it is extracted and hashed
};

// The call the LZMA tool at lzmaPath takes, read from its file before it is
// first run: kStream only when the file carries format::kLzmaStreamCapability,
// kFiles for any other tool and for one that cannot be read. One log line.
LzmaCall lzmaCallOf(const char* lzmaPath);

// Extracts a whole archive into destination and judges it in *verdict; the
// archive file is deleted afterwards. Plain records are written while the
// archive is read; pack200 records stay packed until the archive is judged,
// and unpack200 (which a runtime archive carries itself) runs on them only
// when isAcceptable would accept the verdict. An archive that it would not
// accept leaves an empty destination and has run nothing. A record of no
// known type rejects the archive. A failure when the archive cannot be opened
// or read again, a file cannot be created or unpack200 produced nothing for an
// accepted archive (status kNoUnpackOutput): the run cannot go on, and
// destination holds what was written so far. The failure says which; the
// extraction's own log lines tell the launcher's log where it happened.
util::Result extractArchive(const char* unpack200, const char* archivePath, const char* destination, Rsa_key* key,
                            ArchiveVerdict* verdict);
// The same, with a signature accepted from any key of ring (an empty ring
// checks nothing, as a null key does).
util::Result extractArchive(const char* unpack200, const char* archivePath, const char* destination,
                            const crypto::KeyRing& ring, ArchiveVerdict* verdict);

// One record from stream. *more is true after a folder or file record and
// false at the end of the stream, after a signature block, or when
// signedLength was not -1 on entry. A pack200 record is unpacked at once
// with the unpack200 named, which must not come from the same stream. With
// an LZMA tool, ".l2" names are decompressed and ".p2" names unpacked as
// whole archives; *verdict (when given) receives that archive's verdict,
// ArchiveVerdict::kNone when the record was no component archive. A refused or broken
// record, or one of no known type, is a failure status: nothing after it can
// be trusted. lzmaCall says how the tool is run (lzmaCallOf); any tool takes
// kFiles.
util::Status extractArchiveFileCheckSignature(const char* lzma, const char* unpack200, const char* destination,
                                        FILE* stream, long* signedLength, char** signature, Rsa_key* key, bool* more,
                                        ArchiveVerdict* verdict = nullptr, LzmaCall lzmaCall = LzmaCall::kFiles);
util::Status extractArchiveFileIgnoreSignature(const char* lzma, const char* unpack200, const char* destination,
                                         FILE* stream, Rsa_key* key, ArchiveVerdict* verdict = nullptr,
                                         LzmaCall lzmaCall = LzmaCall::kFiles);

// Whether a component archive may be installed: never a rejected one, and
// never an unsigned one, nor a record that is no archive at all, when the
// installer carries a key (a stripped signature block or a plain file in the
// archive's place must not bypass the check; logged).
bool isAcceptable(ArchiveVerdict verdict, bool haveKey);

}  // namespace archive
