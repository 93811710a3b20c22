#pragma once

// The order statistics the benchmarks report over their rounds and samples.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace nuvaro::bench {

// The value at fraction `p` (0 to 1) of `values` in ascending order, the
// highest for p = 1; 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[at];
}

// The middle value (the upper one of an even count); 0 when there are none.
inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

} // namespace nuvaro::bench
