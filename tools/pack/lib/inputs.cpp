/*
 * Checks the builder's input folders, files, splash image, component names and versions; each
 * failure starts with the caller's what text and the path. Two helpers measure a folder and read
 * the start of a small file. folderBytes sums file sizes through nftw, whose callback takes no
 * user pointer, so the total runs through a thread-local counter.
 */
#include "inputs.h"

#include <fcntl.h>
#include <ftw.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/splash.h"
#include "util/holders.h"

using util::UniqueDir;
using util::UniqueFd;
using util::UniqueFile;

namespace pack {

namespace {

// A larger splash would pass here and then never show.
constexpr png_uint_32 kLargestSplashSide = format::kLargestSplashSide;

// Reset by folderBytes before each walk and read after it; thread_local keeps walks on different
// threads apart.
thread_local uint64_t walkedBytes = 0;

// Counts only regular files; returning 0 lets nftw carry on through the whole tree.
int addFileBytes(const char*, const struct stat* st, int kind, struct FTW*) {
  if (kind == FTW_F && S_ISREG(st->st_mode)) walkedBytes += static_cast<uint64_t>(st->st_size);
  return 0;
}

}  // namespace

util::Result checkFolder(const std::string& what, const std::string& path) {
  if (path.empty()) return util::Result::failed(what + " is not given");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return util::Result::failed(what + " " + path + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) return util::Result::failed(what + " " + path + " is not a folder");
  // Opening the folder shows it can be listed, not only that it exists; the handle closes on
  // return.
  UniqueDir dir(opendir(path.c_str()));
  if (!dir) return util::Result::failed(what + " " + path + " cannot be read: " + strerror(errno));
  return {};
}

util::Result checkReadableFile(const std::string& what, const std::string& path) {
  if (path.empty()) return util::Result::failed(what + " is not given");
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return util::Result::failed(what + " " + path + ": " + strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return util::Result::failed(what + " " + path + " is not a file");
  char byte;
  // One byte read shows the file is readable; an empty file passes without a read.
  if (st.st_size > 0 && read(fd.get(), &byte, 1) != 1)
    return util::Result::failed(what + " " + path + " cannot be read: " + strerror(errno));
  return {};
}

util::Result checkPng(const std::string& what, const std::string& path) {
  if (util::Result r = checkReadableFile(what, path); !r.ok()) return r;
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return util::Result::failed(what + " " + path + " is not a PNG image (" + image.message + ")");
  // The header's size is checked before decoding, so an oversized image is refused before its
  // pixels are allocated.
  if (image.width == 0 || image.height == 0 || image.width > kLargestSplashSide || image.height > kLargestSplashSide) {
    png_image_free(&image);
    return util::Result::failed(what + " " + path + " is " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " pixels; a splash is 1 to " +
                                std::to_string(kLargestSplashSide) + " pixels a side");
  }
  image.format = PNG_FORMAT_RGBA;
  // RGBA takes four bytes a pixel, so a 400x300 splash needs 480000 bytes.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // Decoding every row finds a cut or damaged file, not only a bad header.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return util::Result::failed(what + " " + path + " is a damaged PNG image (" + image.message + ")");
  return {};
}

util::Result checkComponentName(const std::string& what, const std::string& name) {
  if (name.find_first_of("-/") != std::string::npos || name == "." || name == "..")
    return util::Result::failed(what + " \"" + name + "\" may not contain '-' or '/'");
  return {};
}

util::Result normaliseVersion(const std::string& what, const std::string& version, std::string* written) {
  // "42" is written as "00000000042", a version of 11 or more digits such as "123456789012" stays
  // as given, and "1.2" or a 19-digit version is refused; the message quotes at most 64 characters
  // of it.
  if (version.empty() || version.size() > 18 || version.find_first_not_of("0123456789") != std::string::npos)
    return util::Result::failed(what + " \"" + version.substr(0, 64) + "\" must be 1 to 18 decimal digits");
  *written = version.size() >= 11 ? version : std::string(11 - version.size(), '0') + version;
  return {};
}

uint64_t folderBytes(const std::string& path) {
  walkedBytes = 0;
  // 16 is the most descriptors nftw keeps open; with flags 0 it stats through symbolic links.
  nftw(path.c_str(), addFileBytes, 16, 0);
  return walkedBytes;
}

bool readSmallFile(const std::string& path, size_t limit, std::string* out) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return false;
  out->clear();
  char buf[4096];
  size_t n;
  // Reads in 4096-byte chunks, never asking past limit; a file shorter than limit gives all its
  // bytes and still returns true.
  while (out->size() < limit && (n = fread(buf, 1, std::min(sizeof buf, limit - out->size()), in.get())) > 0)
    out->append(buf, n);
  return true;
}

}  // namespace pack
