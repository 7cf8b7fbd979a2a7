// The delay before the MQTT client's next connection attempt: `first`
// doubled for each failure since the last connection the broker accepted,
// at most `last`, and drawn at random between half of that and all of it
// (`draw` in [0, 1]), so that hosts that lost one broker together do not
// all come back at one instant. With the defaults: 0.5-1 s, 1-2 s, 2-4 s,
// 4-8 s, 8-16 s, then 15-30 s for good.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>

namespace host::mqtt {

inline int64_t reconnect_delay_ns(int64_t first, int64_t last, int failures, double draw) {
  int64_t delay = first;
  for (int i = 0; i < failures && delay < last; ++i)
    delay *= 2;
  delay = std::min(delay, last);
  const double part = 0.5 + 0.5 * std::clamp(draw, 0.0, 1.0);
  return std::llround(static_cast<double>(delay) * part);
}

} // namespace host::mqtt
