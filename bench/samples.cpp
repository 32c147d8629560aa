/*
 * Computes the figures from the stored samples, giving NAN when there are none. The order
 * statistics sort a copy, so the samples keep their order.
 */
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace bench {

double Samples::median() const {
    if (values_.empty()) return NAN;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Samples::percentile(double p) const {
    if (values_.empty()) return NAN;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    // Ranks count from 1: p 50 of 5 samples gives rank 3, index 2. Rank 0 must not reach the
    // unsigned subtraction.
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

double Samples::mean() const {
    if (values_.empty()) return NAN;
    return std::accumulate(values_.begin(), values_.end(), 0.0) /
           static_cast<double>(values_.size());
}

}  // namespace bench
