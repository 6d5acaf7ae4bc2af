/*
 * Takes the median of a benchmark's samples from a sorted copy, so the caller's vector is left as
 * it was; an empty vector gives 0.
 */
#pragma once

// Medians of the echo benchmarks' samples.

#include <algorithm>
#include <vector>

namespace kestrun::bench {

template <class T>
double Median(std::vector<T> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An odd count gives the middle value; an even count gives the mean of the two middle ones, so
    // {1, 2, 3, 4} gives 2.5.
    return n % 2 ? static_cast<double>(values[n / 2])
                 : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2;
}

}  // namespace kestrun::bench
