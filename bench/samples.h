// Timed samples and their order statistics.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Wall time of f in milliseconds.
template <typename F>
double msOf(F&& f) {
    const Clock::time_point start = Clock::now();
    f();
    return msBetween(start, Clock::now());
}

class Samples {
  public:
    void reserve(size_t n) { values_.reserve(n); }
    void add(double value) { values_.push_back(value); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }

    double median() const;
    // Nearest rank: the smallest sample that at least p percent of the
    // samples do not exceed.
    double percentile(double p) const;
    double mean() const;

  private:
    std::vector<double> values_;
};

}  // namespace bench
