// Folder and file helpers. None of them runs a shell, and none follows a
// symbolic link met inside a tree: a link is removed, copied or skipped as a link.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/status.h"

namespace util {

// True when a path helper's result fits; otherwise logs why (pathError()) as
// an error and returns false.
bool pathFits(const char* result);

// Folders of an install tree: only their owner writes them. No folder is ever
// shared for writing between users: what a user's run writes goes into that
// user's own private folders (kPrivateFolderMode).
constexpr mode_t kPrivateTreeMode = 0755;
constexpr mode_t kPrivateFolderMode = 0700;

// The effective user id, asked of the system once per process.
uid_t effectiveUid();
// Root, or the running user: the owners whose files a run may trust.
bool isTrustedOwner(uid_t uid);
// A real regular file at path (a link at it is not).
bool isRegularFile(const char* path);
// A new file at path, opened for writing with mode: a name that exists (a
// file, or a link someone planted) is never opened, errno is then EEXIST.
// The descriptor (close-on-exec), or -1.
int openNewFile(const char* path, mode_t mode);

// Success when a real folder exists at path (its mode is left alone) or was
// created with mode (then also set with setMode, so the umask does not narrow
// it). A failure names the path and why: the creation failed (with the
// system's reason), the mode could not be set, or a link or a file is in the
// folder's place (a link is never followed: it may lead anywhere). Parents
// are never created.
Result makeDir(const char* path, mode_t mode = kPrivateTreeMode);
// chmod of one path, never through a link at it; logs the command, e.g.
// "[ChMod] Executing chmod 755 "<path>"". kFailed when the path is missing or
// a link, or chmod fails (not logged: the caller says what it meant to do).
Status setMode(const char* path, mode_t mode);
// Whether path is a real folder (not a link) that the running user can trust:
// owned by root or by the running user. *why names the fault otherwise.
// seen, when given, receives what the check saw of the folder.
bool isTrustedFolder(const char* path, const char** why, struct stat* seen = nullptr);
// The same judgement of what lstat found at a path.
bool isTrustedFolderSeen(const struct stat& st, const char** why);
// Opens an existing file for reading when it can be trusted: a regular file,
// not reached through a link at its name, owned by root or by the running
// user and writable by nobody else. nullptr otherwise: with errno set when it
// cannot be opened (absent, say), or with *refusal failed when it is there
// but untrusted. The refusal names the file as what and says why; nothing of
// such a file must be used, so the caller logs it.
FILE* openTrustedFile(const char* path, const char* what, Result* refusal);
// The same for the entry name of the open folder (AT_FDCWD: the working
// folder); path names the file in a refusal.
FILE* openTrustedFileAt(int folder, const char* name, const char* path, const char* what, Result* refusal);
// Writes folder/name whole or not at all: fill writes the content into a new
// private file beside it (made exclusively, so never through a link), which
// then gets mode and is renamed over name. Anything but a regular file at name
// (a link, a folder) is refused and left as it is; who owns a file there is
// the caller's to judge. A failure says why (fill's *why included); nothing
// of the new file is left then.
Result writeFileAtomically(const std::string& folder, const std::string& name, mode_t mode,
                           const std::function<bool(FILE* out, std::string* why)>& fill);
// Mode 0755 for the path and everything below it, links left alone. kFailed
// (each such entry logged) when an entry could not be read or changed.
Status chmodR755(const char* path);
// Entries a listing of the folder returns ("." and ".." included); 0 when it
// cannot be opened. Temporary and launch-properties names carry this count.
long countFolderEntries(const char* folder);
// True when the path can be opened for reading (a directory counts), logged.
bool doesFileExist(const char* path);
// Removes the entry name of the open folder parent and, for a folder, the tree
// below it. It works from descriptors only (no path is ever formed, so depth
// and name lengths have no limit but the descriptor limit), never follows a
// link (a link is removed as a link) and never crosses to another file system.
// A folder that another user owns is logged and left with what it holds; a
// folder of the running user's that others can write is first closed to them
// (mode 0700 through its descriptor), so nobody can change it while it goes.
// True when the entry is gone (or was never there).
bool removeTreeAt(int parent, const char* name);
// Removes what the folder at path holds, as removeTreeAt does; the folder
// stays. False when it is not a real folder of the running user's or not
// everything could go.
bool emptyFolder(const char* path);
// removeTreeAt for a path: its last component is the tree; the folders above
// it are the caller's. A trailing "/" is ignored.
bool removeTree(const char* path);
// Copies one file through the shared copy buffer into a new file (mode 0755:
// copies are programs and libraries); a name that exists is refused, a link
// at it included. kFailed (logged) on failure.
Status copyFile(const char* source, const char* destination);
// Copies the tree below source into the existing destination. kFailed
// (logged) at the first failure; what was copied stays.
Status copyFolder(const char* source, const char* destination);
// Removes the running user's own regular files in folder whose names start
// with prefix, beyond the keepNewest newest (by modification time) and those
// older than maxAgeSeconds (no age limit when negative). Files of other users
// are neither counted nor removed, so names and times someone else chose never
// decide what goes; links are removed as links, folders are left alone, and so is the file named
// keep (the one being written, counted among the kept; nullptr for none).
// Returns how many were removed.
// Only the names are read while no more of them than keepNewest are there and
// none can be too old. With namesCarryTime (and no count limit) a name whose
// text after the prefix is a creation time in milliseconds since the epoch
// ("<prefix><ms>-...") that is young enough keeps its file without a look at
// it. *entriesLeft, when given, is the folder's entry count ("." and ".."
// included) after the removals; 0 when it cannot be listed.
int pruneFiles(const char* folder, const char* prefix, size_t keepNewest, long maxAgeSeconds,
               const char* keep = nullptr, long* entriesLeft = nullptr, bool namesCarryTime = false);
// Renames, retrying ten times 300 ms apart; then copies the folder as a last
// resort and leaves the source in place. A link at the destination, or a
// folder there that another user owns, is refused outright: renaming or
// copying onto it would write where that user chose. Success when the
// destination was produced by the rename or the copy. Each attempt is logged;
// a failure says why the destination was not produced, for the caller to log.
Result doRename(const char* from, const char* to);

}  // namespace util
