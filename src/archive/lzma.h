// LZMA-alone files, the compression of every component archive: a 13-byte
// header (properties byte, 32-bit little-endian dictionary size, 64-bit
// little-endian uncompressed size, all 0xFF bytes when unknown) and the raw
// LZMA data. One definition for the builder, the lzma64 tool installers carry
// and the vendor's tool that reads installers back.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "util/status.h"

namespace archive {

// Compression with properties 0x5D and an 8 MiB dictionary, and its inverse.
// With bytesDone, the bytes read so far are added to it as they are read.
// No partial output is left behind on failure.
util::Result compressLzma(const std::string& in, const std::string& out, std::atomic<uint64_t>* bytesDone = nullptr);
// Into an open stream (the caller decides where and how it is created).
util::Result compressLzmaInto(const std::string& in, FILE* out, const std::string& outName);
util::Result decompressLzma(const std::string& in, const std::string& out);
// The LZMA-alone data that makes up the next inLength bytes of in, decoded to
// out as it is read; nothing of in past those bytes is read. Data that ends
// before them, or leaves some of them over, is a failure. With maxOut, data
// that produces more than maxOut bytes is a failure too, found
// before more than maxOut bytes are written.
util::Result decompressLzmaStream(FILE* in, uint64_t inLength, FILE* out, uint64_t maxOut = UINT64_MAX);

// The most a component archive of compressedLength bytes may expand to when
// it is read back by the vendor's tool: real archives (class files, jars,
// native libraries) stay far below this ratio, while a crafted one that
// expands without end stops here.
uint64_t decodedSizeCap(uint64_t compressedLength);

}  // namespace archive
