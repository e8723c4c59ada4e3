// Phase 7, the install state: the shared directory, the master folder and its
// lock, file logging, the runtime-name override and the version decision; and
// the launch of an installed DedarurAvuzuvo that ends every normal run.
#pragma once

#include <sys/stat.h>

#include "driver/state.h"
#include "install/gu_class_data.h"
#include "util/status.h"

namespace driver {

// Fills the plan; *extract says whether anything must be extracted (false:
// what is installed is launched at once).
util::Status decideInstallState(const TailState& state, InstallPlan* plan, bool* extract);

// The master folder holds every component that runs: it must be the
// installer's (root's or the user's), a real folder or a link of theirs to
// one, never a folder or a link that another user placed. seen: what lstat
// found at it, nullptr when it found nothing. A refusal is logged.
util::Status checkMasterFolder(const char* master, const struct stat* seen);

// Starts the DedarurAvuzuvo in the version folder guFolderName (a preparation
// run stops short of it). The tail is released first; the install lock stays
// with the plan, for the runtime's archive, and goes before the component's.
// masterListing: a listing of the master folder still current (nullptr: list it again).
// classData: the component's own class-data archive, as install::launchApp takes it.
util::Status launchInstalled(const TailState& state, InstallPlan* plan, const char* guFolderName,
                             const install::FolderListing* masterListing = nullptr,
                             install::GuClassData* classData = nullptr);

}  // namespace driver
