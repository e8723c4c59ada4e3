// What a library call reports to its caller. The driver alone turns a status
// into the process's exit status.
//
// The convention: a call that can fail returns a Status, or a Result when its
// caller needs to say why. A Result carries the Status and the message, in
// words fit for the person reading the log or the terminal; the library that
// fails does not print it. The caller that decides what a failure means
// logs or prints the message once, with whatever it adds.
#pragma once

#include <string>
#include <utility>

namespace util {

enum class [[nodiscard]] Status {
  kOk,
  kFailed,               // the run cannot go on
  kPropsUnwritable,      // no launch-properties file could be written
  kNoUnpackOutput,       // unpack200 produced nothing
  kCancelled,            // the user cancelled a download the run waited for
};

inline bool ok(Status status) { return status == Status::kOk; }

class [[nodiscard]] Result {
 public:
  Result() = default;  // success
  static Result failed(std::string message, Status status = Status::kFailed) {
    return Result(status, std::move(message));
  }

  bool ok() const { return status_ == Status::kOk; }
  Status status() const { return status_; }
  const std::string& message() const { return message_; }

 private:
  Result(Status status, std::string message) : status_(status), message_(std::move(message)) {}

  Status status_ = Status::kOk;
  std::string message_;
};

inline bool ok(const Result& result) { return result.ok(); }

}  // namespace util
