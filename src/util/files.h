// Folder and file helpers. None of them runs a shell, and none follows a
// symbolic link met inside a tree: a link is removed, copied or skipped as a link.
#pragma once

#include <cstdio>
#include <sys/types.h>

namespace util {

// True when a path helper's result fits; otherwise logs why (pathError()) as
// an error and returns false.
bool pathFits(const char* result);

// Folders that only their owner writes, and the few that several users share:
// the sticky bit keeps anyone from removing or replacing another user's files.
constexpr mode_t kPrivateTreeMode = 0755;
constexpr mode_t kSharedFolderMode = 01777;

// 0 when a real folder exists at path (its mode is left alone) or was created
// with mode (then also set with setMode, so the umask does not narrow it); -1
// when the creation failed, or when a link or a file is in the folder's place
// (a link is never followed: it may lead anywhere). Parents are never created.
int makeDir(const char* path, mode_t mode = kPrivateTreeMode);
// chmod of one path, never through a link at it; logs the command, e.g.
// "[ChMod] Executing chmod 755 "<path>"". 0 on success.
int setMode(const char* path, mode_t mode);
// Whether path is a real folder (not a link) that the running user can trust:
// owned by root or by the running user. *why names the fault otherwise.
bool isTrustedFolder(const char* path, const char** why);
// Opens an existing file for reading when it can be trusted: a regular file,
// not reached through a link at its name, owned by root or by the running
// user and writable by nobody else. nullptr otherwise; a file that is there
// but untrusted is logged with what, as nothing of it must be used, and
// errno is then EPERM.
FILE* openTrustedFile(const char* path, const char* what);
// Mode 0755 for the path and everything below it, links left alone. 0 on success.
int chmodR755(const char* path);
// Entries a listing of the folder returns ("." and ".." included); 0 when it
// cannot be opened. Temporary and launch-properties names carry this count.
long countFolderEntries(const char* folder);
// True when the path can be opened for reading (a directory counts), logged.
bool doesFileExist(const char* path);
// Empties the folder; the folder itself stays. 1 when it cannot be opened, else 0.
int deleteFolder(const char* path);
// Copies one file through the shared copy buffer into a new file (mode 0755:
// copies are programs and libraries); a name that exists is refused, a link
// at it included. 0 on success, 1 on failure.
int copyFile(const char* source, const char* destination);
// Copies the tree below source into the existing destination. 0 on success;
// 1, or the failing makeDir result, at the first failure (what was copied stays).
int copyFolder(const char* source, const char* destination);
// Removes the files in folder whose names start with prefix, beyond the
// keepNewest newest (by modification time) and those older than maxAgeSeconds
// (no age limit when negative). Only the running user's files go (root's runs
// tidy every user's); links are removed as links, folders are left alone.
// Returns how many were removed.
int pruneFiles(const char* folder, const char* prefix, size_t keepNewest, long maxAgeSeconds);
// Renames, retrying ten times 300 ms apart; then copies the folder as a last
// resort and leaves the source in place. A link at the destination, or a
// folder there that another user owns, is refused outright: renaming or
// copying onto it would write where that user chose. Returns 0 when the
// destination was produced by the rename or the copy, non-zero otherwise.
int doRename(const char* from, const char* to);

}  // namespace util
