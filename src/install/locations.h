// Where components live: the shared directory chosen by the install type, the
// names of version folders ("Tessaron-<component>-<version>-complete") and
// temporary extraction folders, and the scan for a component's newest version.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include <string>
#include <vector>

namespace install {

// A new kPathSize-byte block: "/opt" for "perm_all", otherwise the real user's
// home folder followed by "/.Tessaron" (created). The home folder comes from the
// password database, or from HOME when the user has no entry there; nullptr
// (logged) when neither is known or the path does not fit.
char* locateSharedDirectory(const char* installType);
// The real user's home folder: HOME when it names a folder of theirs, else the
// password database's, else HOME; nullptr (logged) when none is known.
const char* locateHomeFolder();
// Where the running user's own files of the install at master go (its run
// logs, launch-properties files and JVM-options file): master itself when the
// running user owns it (root's runs of an all-users tree, per-user installs);
// otherwise nobody else's tree is written, and they go into the user's
// private folder $XDG_STATE_HOME/<master's name> (XDG_STATE_HOME defaults to
// ~/.local/state), mode 0700, created when missing. The path goes into
// destination; nullptr (logged) when it does not fit or the private folder is
// a link, another user's, or cannot be made.
char* locateUserFolder(char* destination, size_t capacity, const char* master);
// path / name as a real folder of the running user's alone (mode 0700; a
// folder of theirs with another mode is narrowed), created when missing.
// False (logged) when a link or another user's entry is in its place.
bool makePrivateFolder(const char* path);
// destination := parent / "Tessaron-<component>-<version>-complete"; nullptr
// (logged) when it does not fit in capacity.
char* makeAppFolder(char* destination, size_t capacity, const char* parent, const char* component,
                    const char* version);
// Creates a new private folder parent / "TessaronTemp-XXXXXX" (mode 0700,
// an unpredictable name made exclusively, so nobody can have placed anything
// at it) and leaves its path in destination. nullptr with errno set when it
// cannot be made: ENAMETOOLONG (logged) when the path does not fit.
char* makeAppTempFolder(char* destination, size_t capacity, const char* parent);
// The prefix of every temporary folder's name.
constexpr char kTempFolderPrefix[] = "TessaronTemp-";
// Removes the temporary folders in master that the running user owns: an
// interrupted run leaves them, and so does a removal that had to leave
// something. Only call it while holding the master lock. listing, when
// given, receives the master folder's listing made here, less the folders
// removed.
struct FolderListing;
void removeStaleTempFolders(const char* master, FolderListing* listing = nullptr);
// A version as the tail and the install tree may carry it: 1 to 18 decimal
// digits, so that it names a folder and compares as a number.
bool isValidVersion(const char* version);
// A runtime name as the tail's "jre_name" and the override file give it: it
// becomes part of version folder names, so no "/", no control character, and
// not "." or "..". Empty is a name: its runtime's folders are
// "Tessaron--<version>-complete".
bool isValidRuntimeName(const char* name);
// The App Name names the application's executable as well as its folders:
// a runtime name that is not empty.
bool isValidAppName(const char* name);

// 0 when the text between the first and second "-" equals component; -1 with
// fewer than two "-"; otherwise the strcmp result.
int checkAppFolderName(const char* folderName, const char* component);
// The text between the second and third "-" parsed like atol; -1 with fewer
// than three "-".
long pickVersionFromAppFolderName(const char* folderName);
// Whether master / name may be launched or reused: a real folder (not a link)
// owned by root or the running user, writable by nobody else; a shared
// (sticky) folder that an older release made passes for other users when each
// of its other entries passes that test, launch-properties files aside (its
// owner's runs replace it). *why names the fault otherwise.
bool isTrustedVersionFolder(const char* master, const char* name, const char** why);
// A new copy of the name of the newest trusted entry for component in master
// (the first listed wins a tie), or nullptr when there is none. Untrusted
// entries are skipped with a warning line. The empty component matches only
// names of the exact form "Tessaron--<digits>-complete".
char* pickAndAllocLatestFromMaster(const char* master, const char* component,
                                   const char* verdicts = nullptr);
// The name of the marker the DedarurAvuzuvo leaves for a version that failed
// to start: in its folder (the tree's owner's verdict, which counts for
// everyone), or as "<folder name>.TessaronBadVersion" in the private folder of
// a user who cannot write the tree (that user's verdict).
constexpr char kBadVersionMarker[] = "TessaronBadVersion";
// Whether the version folder master / name carries a bad marker, or the
// verdicts folder (when it is not master) one for it.
bool isJudgedBad(const char* master, const char* name, const char* verdicts);

// The entry names of one listing of a folder, in the listing's order, so that
// several components' choices share it. listed is false when the folder could
// not be opened (then nothing is chosen from it).
struct FolderListing {
  std::vector<std::string> names;
  bool listed = false;
};
bool listFolder(const char* folder, FolderListing* listing);
// pickAndAllocLatestFromMaster on a listing of master made earlier (the trust
// checks are made now).
// With verdicts (the running user's own folder, see locateUserFolder), a
// version judged bad (isJudgedBad) is skipped too: runtimes are chosen so.
char* pickAndAllocLatestFromListing(const char* master, const FolderListing& listing, const char* component,
                                    const char* verdicts = nullptr);

}  // namespace install
