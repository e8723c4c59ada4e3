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

util::Result pump(lzma_stream* s, FILE* in, const std::string& inPath, FILE* out, const std::string& outPath,
                  uint64_t* bytesRead, std::atomic<uint64_t>* bytesDone = nullptr, Limits limits = Limits()) {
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
        return util::Result::failed(systemError("cannot read", inPath));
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
        return util::Result::failed(inPath + ": expands beyond " + std::to_string(limits.out) + " bytes");
      }
      written += produced;
      if (fwrite(outBuf.data(), 1, produced, out) != produced) {
        return util::Result::failed(systemError("cannot write", outPath));
      }
      s->next_out = outBuf.data();
      s->avail_out = outBuf.size();
    }
    if (ret == LZMA_STREAM_END) return {};
    if (ret != LZMA_OK) {
      return util::Result::failed(inPath + ": " + describe(ret));
    }
  }
}

// Opens both files, runs body, and leaves no partial output behind on failure.
template <typename Body>
util::Result transform(const std::string& inPath, const std::string& outPath, Body body) {
  UniqueFile in(fopen(inPath.c_str(), "rb"));
  if (!in) {
    return util::Result::failed(systemError("cannot open", inPath));
  }
  UniqueFile out(fopen(outPath.c_str(), "wb"));
  if (!out) {
    return util::Result::failed(systemError("cannot create", outPath));
  }
  util::Result result = body(in.get(), out.get());
  if (out.close() != 0 && result.ok()) result = util::Result::failed(systemError("cannot write", outPath));
  if (!result.ok()) remove(outPath.c_str());
  return result;
}

util::Result encode(FILE* in, const std::string& inPath, FILE* out, const std::string& outPath,
                    std::atomic<uint64_t>* bytesDone) {
  // A regular file's size goes into the header and the data then needs no
  // end marker; a pipe's size is unknown until its end, so it gets one.
  struct stat st;
  uint64_t size = kUnknownSize;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);

  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) {
    return util::Result::failed("LZMA preset unavailable");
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
    return util::Result::failed(systemError("cannot write", outPath));
  }

  LzmaStream stream;
  lzma_ret ret = lzma_raw_encoder(&stream.s, filters);
  if (ret != LZMA_OK) {
    return util::Result::failed(std::string("cannot start the LZMA encoder: ") + describe(ret));
  }
  uint64_t bytesRead = 0;
  if (util::Result r = pump(&stream.s, in, inPath, out, outPath, &bytesRead, bytesDone); !r.ok()) return r;
  if (size != kUnknownSize && bytesRead != size) {
    return util::Result::failed(inPath + ": changed size while it was compressed");
  }
  return {};
}

}  // namespace

util::Result compressLzma(const std::string& inPath, const std::string& outPath, std::atomic<uint64_t>* bytesDone) {
  return transform(inPath, outPath, [&](FILE* in, FILE* out) { return encode(in, inPath, out, outPath, bytesDone); });
}

util::Result compressLzmaInto(const std::string& inPath, FILE* out, const std::string& outName) {
  UniqueFile in(fopen(inPath.c_str(), "rbe"));
  if (!in) {
    return util::Result::failed(systemError("cannot open", inPath));
  }
  if (util::Result r = encode(in.get(), inPath, out, outName, nullptr); !r.ok()) return r;
  if (fflush(out) != 0) {
    return util::Result::failed(systemError("cannot write", outName));
  }
  return {};
}

uint64_t decodedSizeCap(uint64_t compressedLength) {
  constexpr uint64_t kFloor = 16ull << 20;
  constexpr uint64_t kRatio = 32;
  return compressedLength > (UINT64_MAX - kFloor) / kRatio ? UINT64_MAX : kFloor + kRatio * compressedLength;
}

namespace {

// The decoder reads the header itself, and accepts both a known size and an
// unknown size closed by an end marker.
util::Result decode(FILE* in, const std::string& inPath, FILE* out, const std::string& outPath, Limits limits) {
  const uint64_t inLimit = limits.in;
  LzmaStream stream;
  // A bounded read also bounds the decoder's memory: the header names the
  // dictionary size, and the builder's archives use 8 MiB.
  constexpr uint64_t kBoundedMemory = 256ull << 20;
  lzma_ret ret = lzma_alone_decoder(&stream.s, limits.out == UINT64_MAX ? UINT64_MAX : kBoundedMemory);
  if (ret != LZMA_OK) {
    return util::Result::failed(std::string("cannot start the LZMA decoder: ") + describe(ret));
  }
  uint64_t bytesRead = 0;
  if (util::Result r = pump(&stream.s, in, inPath, out, outPath, &bytesRead, nullptr, limits); !r.ok()) return r;
  // Bytes after the end of the data mean the input is not what its header
  // says (a damaged size field, or two files run together).
  bool more = inLimit == UINT64_MAX ? fgetc(in) != EOF : bytesRead < inLimit;
  if (stream.s.avail_in > 0 || more) {
    return util::Result::failed(inPath + ": unexpected data after the end of the compressed stream");
  }
  return {};
}

}  // namespace

util::Result decompressLzma(const std::string& inPath, const std::string& outPath) {
  return transform(inPath, outPath, [&](FILE* in, FILE* out) { return decode(in, inPath, out, outPath, Limits()); });
}

util::Result decompressLzmaStream(FILE* in, uint64_t inLength, FILE* out, uint64_t maxOut) {
  Limits limits;
  limits.in = inLength;
  limits.out = maxOut;
  if (util::Result r = decode(in, "standard input", out, "standard output", limits); !r.ok()) return r;
  if (fflush(out) != 0) {
    return util::Result::failed(systemError("cannot write", "standard output"));
  }
  return {};
}

}  // namespace archive
