// Folder and file helpers. None of them runs a shell, and none follows a
// symbolic link met inside a tree: a link is removed, copied or skipped as a link.
#pragma once

namespace util {

// True when a path helper's result fits; otherwise logs why (pathError()) as
// an error and returns false.
bool pathFits(const char* result);

// 0 when the folder exists (its mode is left alone) or was created with mode
// 0777 (then also chmod 777, so the umask does not narrow a shared install);
// -1 when the creation failed. Parents are never created.
int makeDir(const char* path);
// chmod 777 of one path; logs "[ChMod] Executing chmod 777 "<path>"". 0 on success.
int chmod777(const char* path);
// Mode 0755 for the path and everything below it, links left alone. 0 on success.
int chmodR755(const char* path);
// Entries a listing of the folder returns ("." and ".." included); 0 when it
// cannot be opened. Temporary and launch-properties names carry this count.
long countFolderEntries(const char* folder);
// True when the path can be opened for reading (a directory counts), logged.
bool doesFileExist(const char* path);
// Empties the folder; the folder itself stays. 1 when it cannot be opened, else 0.
// Names starting with "." that are at most two characters long are skipped.
int deleteFolder(const char* path);
// Copies one file through the shared copy buffer. 0 on success, 1 on failure.
int copyFile(const char* source, const char* destination);
// Copies the tree below source into the existing destination. 0 on success;
// 1, or the failing makeDir result, at the first failure (what was copied stays).
int copyFolder(const char* source, const char* destination);
// Renames, retrying ten times 300 ms apart; then copies the folder as a last
// resort and leaves the source in place. Returns 0 when the destination was
// produced by the rename or the copy, non-zero otherwise.
int doRename(const char* from, const char* to);

}  // namespace util
