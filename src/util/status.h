// What a library call reports to its caller. Failures are logged where they
// happen; the driver alone turns a status into the process's exit status.
#pragma once

namespace util {

enum class [[nodiscard]] Status {
  kOk,
  kFailed,               // the run cannot go on
  kPropsUnwritable,      // no launch-properties file could be written
  kNoUnpackOutput,       // unpack200 produced nothing
};

inline bool ok(Status status) { return status == Status::kOk; }

}  // namespace util
