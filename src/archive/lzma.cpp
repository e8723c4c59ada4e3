// This file is also compiled into the lzma64 tool that installers carry, so
// it depends on liblzma and the C library only.
#include "archive/lzma.h"

#include <lzma.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/holders.h"

using util::UniqueFile;

namespace archive {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;
constexpr uint32_t kDictionaryBytes = 8u << 20;
constexpr unsigned char kPropertiesByte = 0x5D;  // lc 3, lp 0, pb 2
constexpr uint64_t kUnknownSize = UINT64_MAX;

struct LzmaStream {
  lzma_stream s = LZMA_STREAM_INIT;
  LzmaStream() = default;
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream() { lzma_end(&s); }
};

const char* describe(lzma_ret ret) {
  switch (ret) {
    case LZMA_FORMAT_ERROR: return "not an LZMA file (bad header)";
    case LZMA_OPTIONS_ERROR: return "unsupported LZMA properties in the header";
    case LZMA_DATA_ERROR: return "corrupt compressed data";
    case LZMA_BUF_ERROR: return "compressed data is truncated";
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "dictionary too large";
    default: return "internal LZMA error";
  }
}

std::string systemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

// in: the input's bytes that belong to the data (the rest is never read).
// out: the most that may be written; more is a failure before it is written.
struct Limits {
  uint64_t in = UINT64_MAX;
  uint64_t out = UINT64_MAX;
};

// Runs the coder from in to out until the stream ends. The output is written
// as it is produced, so no file is ever held in memory. Counts the bytes read.

bool pump(lzma_stream* s, FILE* in, const std::string& inPath, FILE* out, const std::string& outPath,
          uint64_t* bytesRead, std::string* error, std::atomic<uint64_t>* bytesDone = nullptr,
          Limits limits = Limits()) {
  const uint64_t inLimit = limits.in;
  uint64_t written = 0;
  std::vector<uint8_t> inBuf(kBufferBytes), outBuf(kBufferBytes);
  lzma_action action = LZMA_RUN;
  s->next_out = outBuf.data();
  s->avail_out = outBuf.size();
  for (;;) {
    if (s->avail_in == 0 && action == LZMA_RUN) {
      uint64_t left = inLimit - *bytesRead;
      size_t want = left < inBuf.size() ? static_cast<size_t>(left) : inBuf.size();
      size_t n = want ? fread(inBuf.data(), 1, want, in) : 0;
      if (ferror(in)) {
        *error = systemError("cannot read", inPath);
        return false;
      }
      *bytesRead += n;
      if (bytesDone) *bytesDone += n;
      s->next_in = inBuf.data();
      s->avail_in = n;
      if (n < want || want == 0) action = LZMA_FINISH;
    }
    lzma_ret ret = lzma_code(s, action);
    if (s->avail_out == 0 || ret == LZMA_STREAM_END) {
      size_t produced = outBuf.size() - s->avail_out;
      if (produced > limits.out - written) {
        *error = inPath + ": expands beyond " + std::to_string(limits.out) + " bytes";
        return false;
      }
      written += produced;
      if (fwrite(outBuf.data(), 1, produced, out) != produced) {
        *error = systemError("cannot write", outPath);
        return false;
      }
      s->next_out = outBuf.data();
      s->avail_out = outBuf.size();
    }
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) {
      *error = inPath + ": " + describe(ret);
      return false;
    }
  }
}

// Opens both files, runs body, and leaves no partial output behind on failure.
template <typename Body>
bool transform(const std::string& inPath, const std::string& outPath, std::string* error, Body body) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  UniqueFile in(fopen(inPath.c_str(), "rb"));
  if (!in) {
    *error = systemError("cannot open", inPath);
    return false;
  }
  UniqueFile out(fopen(outPath.c_str(), "wb"));
  if (!out) {
    *error = systemError("cannot create", outPath);
    return false;
  }
  bool ok = body(in.get(), out.get());
  if (out.close() != 0 && ok) {
    *error = systemError("cannot write", outPath);
    ok = false;
  }
  if (!ok) remove(outPath.c_str());
  return ok;
}

bool encode(FILE* in, const std::string& inPath, FILE* out, const std::string& outPath, std::string* error,
            std::atomic<uint64_t>* bytesDone) {
  // A regular file's size goes into the header and the data then needs no
  // end marker; a pipe's size is unknown until its end, so it gets one.
  struct stat st;
  uint64_t size = kUnknownSize;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);

  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) {
    *error = "LZMA preset unavailable";
    return false;
  }
  options.dict_size = kDictionaryBytes;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
#ifdef LZMA_FILTER_LZMA1EXT
  options.ext_flags = 0;
  options.ext_size_low = UINT32_MAX;
  options.ext_size_high = UINT32_MAX;
  const lzma_vli knownSizeFilter = LZMA_FILTER_LZMA1EXT;
#else
  // liblzma before 5.3.3 (the old root the release lzma64 is built in)
  // cannot stop at a size given in the header: the size stays unknown and an
  // end marker closes the data, as for a pipe; every decoder reads that.
  size = kUnknownSize;
  const lzma_vli knownSizeFilter = LZMA_FILTER_LZMA1;
#endif
  lzma_filter filters[2] = {
      {size == kUnknownSize ? LZMA_FILTER_LZMA1 : knownSizeFilter, &options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };

  unsigned char header[13];
  header[0] = kPropertiesByte;
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<unsigned char>(kDictionaryBytes >> (8 * i));
  for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<unsigned char>(size >> (8 * i));
  if (fwrite(header, 1, sizeof header, out) != sizeof header) {
    *error = systemError("cannot write", outPath);
    return false;
  }

  LzmaStream stream;
  lzma_ret ret = lzma_raw_encoder(&stream.s, filters);
  if (ret != LZMA_OK) {
    *error = std::string("cannot start the LZMA encoder: ") + describe(ret);
    return false;
  }
  uint64_t bytesRead = 0;
  if (!pump(&stream.s, in, inPath, out, outPath, &bytesRead, error, bytesDone)) return false;
  if (size != kUnknownSize && bytesRead != size) {
    *error = inPath + ": changed size while it was compressed";
    return false;
  }
  return true;
}

}  // namespace

bool compressLzma(const std::string& inPath, const std::string& outPath, std::string* error,
                  std::atomic<uint64_t>* bytesDone) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  return transform(inPath, outPath, error,
                   [&](FILE* in, FILE* out) { return encode(in, inPath, out, outPath, error, bytesDone); });
}

bool compressLzmaInto(const std::string& inPath, FILE* out, const std::string& outName, std::string* error) {
  UniqueFile in(fopen(inPath.c_str(), "rbe"));
  if (!in) {
    *error = systemError("cannot open", inPath);
    return false;
  }
  if (!encode(in.get(), inPath, out, outName, error, nullptr)) return false;
  if (fflush(out) != 0) {
    *error = systemError("cannot write", outName);
    return false;
  }
  return true;
}

uint64_t decodedSizeCap(uint64_t compressedLength) {
  constexpr uint64_t kFloor = 16ull << 20;
  constexpr uint64_t kRatio = 32;
  return compressedLength > (UINT64_MAX - kFloor) / kRatio ? UINT64_MAX : kFloor + kRatio * compressedLength;
}

namespace {

// The decoder reads the header itself, and accepts both a known size and an
// unknown size closed by an end marker.
bool decode(FILE* in, const std::string& inPath, FILE* out, const std::string& outPath, Limits limits,
            std::string* error) {
  const uint64_t inLimit = limits.in;
  LzmaStream stream;
  // A bounded read also bounds the decoder's memory: the header names the
  // dictionary size, and the builder's archives use 8 MiB.
  constexpr uint64_t kBoundedMemory = 256ull << 20;
  lzma_ret ret = lzma_alone_decoder(&stream.s, limits.out == UINT64_MAX ? UINT64_MAX : kBoundedMemory);
  if (ret != LZMA_OK) {
    *error = std::string("cannot start the LZMA decoder: ") + describe(ret);
    return false;
  }
  uint64_t bytesRead = 0;
  if (!pump(&stream.s, in, inPath, out, outPath, &bytesRead, error, nullptr, limits)) return false;
  // Bytes after the end of the data mean the input is not what its header
  // says (a damaged size field, or two files run together).
  bool more = inLimit == UINT64_MAX ? fgetc(in) != EOF : bytesRead < inLimit;
  if (stream.s.avail_in > 0 || more) {
    *error = inPath + ": unexpected data after the end of the compressed stream";
    return false;
  }
  return true;
}

}  // namespace

bool decompressLzma(const std::string& inPath, const std::string& outPath, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  return transform(inPath, outPath, error, [&](FILE* in, FILE* out) {
    return decode(in, inPath, out, outPath, Limits(), error);
  });
}

bool decompressLzmaStream(FILE* in, uint64_t inLength, FILE* out, std::string* error, uint64_t maxOut) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Limits limits;
  limits.in = inLength;
  limits.out = maxOut;
  if (!decode(in, "standard input", out, "standard output", limits, error)) return false;
  if (fflush(out) != 0) {
    *error = systemError("cannot write", "standard output");
    return false;
  }
  return true;
}

}  // namespace archive
