// The launcher that stays in the master folder: the running program's own
// stub and tail with the components left out, so that it starts what is
// installed after the downloaded installer is gone, and its uninstall twin.
#pragma once

namespace driver {

// File names in the master folder.
constexpr char kInstalledLauncherName[] = "TessaronLauncher";
constexpr char kUninstallerName[] = "TessaronUninstall";
// The parameter that makes a launcher uninstall instead of launch.
constexpr char kUninstallParam[] = "tessaron_uninstall";

// Writes both files into master from ownFile (the running program): the
// stub's bytes, the tail marker, the header with the three component
// versions emptied (the file is then only a launcher), the LZMA tool and
// splash records as they are, and the same parameters (the uninstaller's
// with kUninstallParam added). Each goes through a private new name and is
// renamed into place, mode 0755; private files that a killed run left are
// removed first (call it under the master folder's lock). False (logged) when either could not be made;
// an install goes on without them.
bool writeInstalledLaunchers(const char* ownFile, const char* master);

}  // namespace driver
