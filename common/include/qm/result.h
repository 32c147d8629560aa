// How a step that can fail for a reason outside the program (a directory, a
// socket, a device, a thread, a command line) reports it: a value, or a
// one-line error that says what went wrong with which thing, for the user to
// act on. A caller's own mistake (a board never added) is not such a failure:
// it throws a std::logic_error.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace qm {

struct Error {
    std::string message;
};

// `E` is Error, or a struct with a `message` and what else a caller needs to
// tell one failure from another (DeviceServer's StartError).
template <typename T, typename E = Error>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(E error) : error_(std::move(error)) {}

    explicit operator bool() const { return value_.has_value(); }
    // Asking a failed result for its value is the caller's mistake.
    T& value() {
        if (!value_) throw std::logic_error("no value, it failed: " + error_.message);
        return *value_;
    }
    const T& value() const { return const_cast<Result*>(this)->value(); }
    // The line for the user; empty on success.
    const std::string& error() const { return error_.message; }
    const E& failure() const { return error_; }

  private:
    std::optional<T> value_;
    E error_;
};

// The value of a step that gives back nothing but success.
struct Done {};
using Status = Result<Done>;

}  // namespace qm
