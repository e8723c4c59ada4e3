// extract --to: every write goes through a descriptor held from the folder
// the command made or checked, so a link placed in advance, or a folder
// swapped for a link while the extract runs, cannot carry a write elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "installer_reader.h"
#include "readback.h"
#include "temp_folder.h"
#include "util/holders.h"

namespace pack {

using util::Result;
using util::UniqueFd;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kArchiveSuffixLength = sizeof "-archive.p2.l2" - 1;

Result systemFailure(const std::string& what) { return Result::failed(what + ": " + strerror(errno)); }

// Whether the open folder has entries besides "." and "..".
bool hasEntries(int folder, bool* any) {
  int copy = dup(folder);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) close(copy);
    return false;
  }
  *any = false;
  while (const dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) *any = true;
  }
  closedir(listing);
  return true;
}

// The destination, created here; an existing one only when it is an empty
// folder of the caller's that no one else can write. Checked on the open
// descriptor, so what is checked is what is written into.
Result openDestination(const std::string& given, UniqueFd* fd) {
  // A trailing "/" would make the kernel follow a link at the last name
  // whatever O_NOFOLLOW says.
  std::string folder = given;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return systemFailure("cannot create the folder " + folder);
  fd->reset(open(folder.c_str(), kFolderFlags));
  if (!*fd && (errno == ELOOP || errno == ENOTDIR))
    return Result::failed(folder + " is a symbolic link or not a folder; extract writes only into a folder it can trust");
  if (!*fd) return systemFailure("cannot open the folder " + folder);
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return systemFailure("cannot read the folder " + folder);
  if (st.st_uid != geteuid()) return Result::failed("the folder " + folder + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Result::failed("the folder " + folder + " can be written by other users");
  bool any = false;
  if (!hasEntries(fd->get(), &any)) return systemFailure("cannot list the folder " + folder);
  if (any) return Result::failed("the folder " + folder + " is not empty");
  return Result();
}

// length bytes of in as a new file name in folder: written under a private
// name and renamed into place without replacing anything.
Result placeFile(int folder, const std::string& name, FILE* in, long length, mode_t mode) {
  static unsigned serial = 0;
  const std::string partial = ".tessaron-partial-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  UniqueFd fd(openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return systemFailure("cannot create a file beside " + printable(name));
  std::vector<char> buffer(1 << 16);
  bool copied = true;
  for (long left = length; copied && left > 0;) {
    size_t want = static_cast<size_t>(std::min<long>(left, static_cast<long>(buffer.size())));
    size_t got = fread(buffer.data(), 1, want, in);
    copied = got == want && write(fd.get(), buffer.data(), got) == static_cast<ssize_t>(got);
    left -= static_cast<long>(got);
  }
  copied = copied && fchmod(fd.get(), mode) == 0;
  copied = close(fd.release()) == 0 && copied;
  if (copied && renameat2(folder, partial.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return Result();
  Result failed = systemFailure("cannot write " + printable(name));
  unlinkat(folder, partial.c_str(), 0);
  return failed;
}

// A new subfolder of folder, opened; private until filled.
Result makeFolderAt(int folder, const std::string& name, UniqueFd* fd) {
  if (mkdirat(folder, name.c_str(), 0700) != 0) return systemFailure("cannot create " + name);
  fd->reset(openat(folder, name.c_str(), kFolderFlags));
  if (!*fd) return systemFailure("cannot open " + name);
  return Result();
}

Result copyTree(int from, int to, const std::string& shown);

Result copyEntry(int from, int to, const std::string& name, const std::string& shown) {
  struct stat st;
  if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systemFailure("cannot read " + shown);
  if (S_ISDIR(st.st_mode)) {
    UniqueFd source(openat(from, name.c_str(), kFolderFlags));
    UniqueFd target;
    if (!source) return systemFailure("cannot open " + shown);
    Result made = makeFolderAt(to, name, &target);
    if (!made.ok()) return made;
    Result copied = copyTree(source.get(), target.get(), shown + "/");
    if (copied.ok() && fchmod(target.get(), st.st_mode & 0755) != 0) return systemFailure("cannot finish " + shown);
    return copied;
  }
  if (!S_ISREG(st.st_mode)) return Result::failed(shown + " is neither a file nor a folder");
  UniqueFd source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  util::UniqueFile in(source ? fdopen(source.get(), "rb") : nullptr);
  if (!in) return systemFailure("cannot open " + shown);
  source.release();
  return placeFile(to, name, in.get(), static_cast<long>(st.st_size), st.st_mode & 0755);
}

// Everything below from (the scratch copy the extraction code wrote) into to.
Result copyTree(int from, int to, const std::string& shown) {
  int copy = dup(from);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) close(copy);
    return systemFailure("cannot list " + shown);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    Result copied = copyEntry(from, to, name, shown + name);
    if (!copied.ok()) return copied;
  }
  return Result();
}

// What the extract has written, and its first refusal.
struct Extraction {
  const OpenedInstaller* installer;
  int folder;
  FILE* out;
  Result firstRefusal;
};

// A component archive: judged and unpacked in a private scratch folder, then
// copied into its own subfolder, which stays empty when it is refused.
Result extractComponent(Extraction* x, const std::string& raw, const std::string& name, long length) {
  const std::string component = raw.substr(0, raw.size() - kArchiveSuffixLength);
  const std::string shown = name.substr(0, name.size() - kArchiveSuffixLength);
  UniqueFd target;
  Result made = makeFolderAt(x->folder, component, &target);
  if (!made.ok()) return made;
  TempFolder scratch("", "tessaron-extract");
  if (scratch.path().empty()) return systemFailure("cannot create a scratch folder");
  ComponentVerdict v = judgeComponent(x->installer->in.get(), length, x->installer->keyHex, scratch.path() + "/content");
  if (!v.result.ok()) return v.result;
  if (v.accepted) {
    UniqueFd content(open((scratch.path() + "/content").c_str(), kFolderFlags));
    if (!content) return systemFailure("cannot open the scratch folder " + scratch.path());
    Result copied = copyTree(content.get(), target.get(), shown + "/");
    if (!copied.ok()) return copied;
  }
  if (fchmod(target.get(), 0755) != 0) return systemFailure("cannot finish " + shown);
  fprintf(x->out, "%s/ %s\n", shown.c_str(), v.said.c_str());
  if (!v.accepted && x->firstRefusal.ok())
    x->firstRefusal = Result::failed("the component archive " + name + " failed its check (" + v.said + "); " +
                                     shown + "/ is left empty");
  return Result();
}

Result extractRecord(Extraction* x, const format::RecordHeader& record, const std::string& name, long length) {
  // The tail's own records are flat names; anything else would leave the folder.
  const std::string raw = record.path.get();
  if (raw.empty() || raw.find('/') != std::string::npos || raw == "." || raw == ".." ||
      record.kind != format::RecordKind::kFile)
    return Result::failed("the record \"" + name + "\" is not a plain file name; nothing more is extracted");
  if (isComponentArchive(raw)) return extractComponent(x, raw, name, length);
  Result placed = placeFile(x->folder, raw, x->installer->in.get(), length, 0644);
  if (placed.ok()) fprintf(x->out, "%s\n", name.c_str());
  return placed;
}

}  // namespace

Result extractInstaller(const std::string& path, const std::string& folder, FILE* out) {
  QuietExtraction quiet;
  OpenedInstaller o;
  Result opened = openInstaller(path, &o, nullptr);
  if (!opened.ok()) return opened;
  UniqueFd destination;
  Result ready = openDestination(folder, &destination);
  if (!ready.ok()) return ready;
  Extraction x{&o, destination.get(), out, Result()};
  auto visit = [&x](const format::RecordHeader& record, const std::string& name, long length) {
    return extractRecord(&x, record, name, length);
  };
  Result walked = forEachRecord(o.in.get(), o.recordsEnd(), visit);
  if (!walked.ok()) return walked;
  return x.firstRefusal;
}

}  // namespace pack
