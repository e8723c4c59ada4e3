// The application's place on the desktop: a menu entry ("<id>.desktop" in the
// data folder's "applications") that starts the installed launcher, with an
// "Uninstall" action, and the application's icon in the hicolor theme.
// Per-user installs write into $XDG_DATA_HOME (default ~/.local/share), an
// all-users install into /usr/share, and only a run with root rights does that.
#pragma once

#include <string>

namespace install {

struct DesktopTarget {
  std::string appName;      // the header's App Name
  std::string master;       // the master folder
  std::string launcher;     // the installed launcher's absolute path
  std::string uninstaller;  // the uninstall command's absolute path
  bool allUsers = false;
};

// "Tessaron-<App Name>": the entry's file name without ".desktop" and the
// icon's name. Letters, digits, "-" and "." stay, "_" becomes "__" and every
// other byte "_" and two upper-case hex digits, so different names never
// share an id.
std::string desktopId(const std::string& appName);

// Quotes one argument for an Exec line and escapes the result as the entry's
// string values are escaped. False when the text cannot be written there (a
// control character).
bool quoteExecArgument(const std::string& argument, std::string* out);

// The entry's text. icon: whether an Icon line names the installed icon;
// windowClass: the StartupWMClass value, empty for none. False when a value
// holds a control character.
bool desktopEntryText(const DesktopTarget& target, bool icon, const std::string& windowClass, std::string* out);

// The folder that holds "applications" and "icons" for target; false when
// this run may not write it (all users without root rights) or no home is known.
bool desktopDataFolder(const DesktopTarget& target, std::string* out);

// True when the entry file is there (one lstat): a start that finds it does no more.
bool desktopEntryPresent(const DesktopTarget& target);

// Writes the entry, when it is missing or differs, and with it the icon of
// the newest installed version of the application (its launch file's icon, a
// PNG in the application folder: at its own size when that is a theme size,
// and scaled to 48x48). Links at the destination names are refused. Logged; a
// failure leaves the install as it is.
void installDesktopEntry(const DesktopTarget& target);

// Removes the entry and the icons that installDesktopEntry writes: only
// regular files of the running user's (root's too, for root) at those exact
// names; a link there is left alone.
void removeDesktopEntry(const DesktopTarget& target);

}  // namespace install
