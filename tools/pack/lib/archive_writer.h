// Writing component archives: folder and file records for a folder tree,
// closed by a signature block, and compressed to ".p2.l2".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pack {

// Writes one file record (type 0, or the given type) with the content of
// sourcePath under recordPath. False on a read or write error, or for a
// record path the installer could not read back (with the reason in *error when given).
bool writeFileRecord(FILE* out, const std::string& recordPath, const std::string& sourcePath, int type = 0,
                     std::string* error = nullptr);
// Writes a file record whose content is the given bytes.
bool writeBytesRecord(FILE* out, const std::string& recordPath, const std::string& bytes, int type = 0,
                      std::string* error = nullptr);
bool writeFolderRecord(FILE* out, const std::string& recordPath, std::string* error = nullptr);

// A component archive of everything below folder (records in a stable,
// sorted order; links stored as their targets, refused when they lead outside
// folder). With a non-empty privateKeyPath the archive is closed by a
// signature block; otherwise it has none.
bool writeComponentArchive(const std::string& folder, const std::string& archivePath,
                           const std::string& privateKeyPath, std::string* error);
// Appends a signature block over the archive's current bytes.
bool signArchive(const std::string& archivePath, const std::string& privateKeyPath, std::string* error);
// LZMA-alone compression (properties 0x5D, 8 MiB dictionary) and its inverse.
bool compressLzma(const std::string& in, const std::string& out, std::string* error);
bool decompressLzma(const std::string& in, const std::string& out, std::string* error);
// The LZMA-alone data that makes up the next inLength bytes of in, decoded to
// out as it is read; nothing of in past those bytes is read. Data that ends
// before them, or leaves some of them over, is a failure.
bool decompressLzmaStream(FILE* in, uint64_t inLength, FILE* out, std::string* error);

}  // namespace pack
