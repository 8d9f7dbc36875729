#pragma once
// What the benchmarks report of their samples.

#include <algorithm>
#include <vector>

namespace bench {

// The middle sample, or the mean of the two middle ones; `values` is not empty.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
