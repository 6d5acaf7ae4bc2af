#pragma once

// The outage threshold: how many consecutive unanswered samples of one host make an outage. The
// history counts outages with it, the settings file keeps it, the window and the command line take
// it within this range; each of them uses these three numbers.

namespace kestrun {

inline constexpr int kDefaultOutageThreshold = 3;
inline constexpr int kMinOutageThreshold = 1;
inline constexpr int kMaxOutageThreshold = 1000;

}  // namespace kestrun
