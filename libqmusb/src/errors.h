// Error codes and this thread's message of the last failure.
#pragma once

namespace qmusb {

// Sets the calling thread's message from a printf format and returns `code`.
int fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the calling thread's message to `text` and returns `code`.
int failWith(int code, const char* text);

}  // namespace qmusb
