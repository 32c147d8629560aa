// A busy machine on demand: child processes that keep all but one of this
// process's cores busy, at the lowest priority an unprivileged process may
// take (nice 19). Each child ends by itself after a time limit and when this
// process goes, however it goes (a signal, a crash), so the load never
// outlives the benchmark that asked for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Cores this process may run on.
int usableCores();

class BackgroundLoad {
  public:
    // Starts usableCores() - 1 busy children, each bounded to `limitSeconds`.
    explicit BackgroundLoad(unsigned limitSeconds);
    // Kills and reaps every child.
    ~BackgroundLoad();
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    // Empty when every child started; otherwise what failed.
    const std::string& error() const { return error_; }
    int processes() const { return static_cast<int>(children_.size()); }

  private:
    std::vector<pid_t> children_;
    std::string error_;
};

}  // namespace bench
