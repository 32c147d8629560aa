// How platform/'s steps that can fail for a reason outside the program (a
// directory, a socket, a device, a thread) report it: a value, or a one-line
// error that says what went wrong with which thing, for the user to act on.
// A caller's own mistake (a board never added) is not such a failure: it
// throws a std::logic_error.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace serving {

struct Error {
    std::string message;
};

template <typename T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error.message)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& value() { return *value_; }
    const std::string& error() const { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

// The value of a step that gives back nothing but success.
struct Done {};
using Status = Result<Done>;

}  // namespace serving
