// The class-data archive of the DedarurAvuzuvo's own classes on one runtime.
// It lives in the component's version folder, which only the tree's owner can
// write, so every user of an all-users install shares it read-only, and it goes
// with its version. It is made in three starts of the tree's owner: one records
// the classes the component loads ("TessaronClassData.classlist"), the next
// dumps an archive of them after its launch ("TessaronClassData-<runtime
// folder>.jsa"), and every later start, anyone's, maps it. A new version of the
// component, or another runtime, has no archive yet and gets one the same way.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "util/paths.h"

namespace install {

struct GuClassData {
  enum class Step { kNone, kUse, kRecord, kMake };

  // Given by the caller: the run may write into the tree (it holds the
  // install lock of a tree that is its own).
  bool mayMake = false;

  // Filled in by chooseGuClassData.
  Step step = Step::kNone;
  char folder[util::kPathSize] = "";  // the component's version folder
  char archive[util::kPathSize] = "";
  char classList[util::kPathSize] = "";
  char failed[util::kPathSize] = "";  // the mark of a making that failed on this runtime
  // The archive as a file when the runtime checked its checksums (archiveIdentity).
  char checked[util::kPathSize] = "";
  // kUse: the archive is still that file, so the JVM need not read it all to check them again.
  bool sealed = false;
  char option[util::kPathSize + 32] = "";  // the JVM option of kUse and kRecord
  // For kMake: the GU's java and class path, as its start had them.
  char java[util::kPathSize] = "";
  std::string classPath;
};

// File names inside the component's version folder.
constexpr char kGuClassListName[] = "TessaronClassData.classlist";
constexpr char kGuArchivePrefix[] = "TessaronClassData-";
// Held, without waiting, by the one run that makes the archive.
constexpr char kGuMakeLockName[] = "TessaronClassData.lock";

// The step for a start of the component in guFolder on the runtime in
// runtimeFolder, each said in the log; none on a runtime without a server VM
// (no "lib/server" folder). An archive is only used from a folder
// that nobody but its owner can write, and only as a regular file of root's or
// the running user's, writable by nobody else, that opens as a class-data
// archive; anything else is ignored with a line saying why (and one of ours
// that is no archive is removed, so that it is made again).
void chooseGuClassData(const char* guFolder, const char* runtimeFolder, GuClassData* data);

// The file that st describes as one line: its device, inode, size, and the
// times of its last change of content and of status, in nanoseconds. Whatever
// writes into it, replaces it or moves it changes one of them.
std::string archiveIdentity(const struct stat& st);

}  // namespace install
