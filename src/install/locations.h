// Where components live: the shared directory chosen by the install type, the
// names of version folders ("Tessaron-<component>-<version>-complete") and
// temporary extraction folders, and the scan for a component's newest version.
#pragma once

#include <cstddef>

namespace install {

// A new kPathSize-byte block: "/opt" for "perm_all", otherwise the real user's
// home folder followed by "/.Tessaron" (created). The home folder comes from the
// password database, or from HOME when the user has no entry there; nullptr
// (logged) when neither is known or the path does not fit.
char* locateSharedDirectory(const char* installType);
// destination := parent / "Tessaron-<component>-<version>-complete"; nullptr
// (logged) when it does not fit in capacity.
char* makeAppFolder(char* destination, size_t capacity, const char* parent, const char* component,
                    const char* version);
// destination := parent / "TessaronTemp-<seconds>-<entries in parent>-app".
char* makeAppTempFolder(char* destination, size_t capacity, const char* parent, const char* component,
                        const char* version);
// A version as the tail and the install tree may carry it: 1 to 18 decimal
// digits, so that it names a folder and compares as a number.
bool isValidVersion(const char* version);
// A component name that can be part of a folder name: not empty, no "/", and
// not "." or "..".
bool isValidComponentName(const char* name);

// 0 when the text between the first and second "-" equals component; -1 with
// fewer than two "-"; otherwise the strcmp result.
int checkAppFolderName(const char* folderName, const char* component);
// The text between the second and third "-" parsed like atol; -1 with fewer
// than three "-".
long pickVersionFromAppFolderName(const char* folderName);
// A new copy of the name of the newest entry for component in master (the
// first listed wins a tie), or nullptr when there is none.
char* pickAndAllocLatestFromMaster(const char* master, const char* component);

}  // namespace install
