// The uninstall run: what a launcher carrying the uninstall parameter does
// instead of launching.
#pragma once

#include "driver/state.h"
#include "util/status.h"

namespace driver {

// The argument that skips the confirmation (for scripts).
constexpr char kUninstallYes[] = "--yes";

// Asks for confirmation (a dialog when a display works, else a prompt on a
// terminal; refused when neither can ask and "--yes" was not given), runs the
// application's pre-uninstall class on its runtime for a bounded time, then
// removes the menu entry, the icons and the master folder. A tree that only
// root can change is removed by an elevated run of this program, asked for
// as the install asked for it.
util::Status runUninstall(const TailState& state);

}  // namespace driver
