// The two-frame call's profiling lines, collected through the log callback:
// one line after each phase, microseconds since the call began, the lap
// being the line's last number.
#ifndef TAVIRO_BENCH_PHASE_LOG_H_
#define TAVIRO_BENCH_PHASE_LOG_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace hdr {
namespace bench {

struct PhaseLog {
  static constexpr int kLaps = 8;
  static constexpr const char* kNames[kLaps] = {"conv",   "ratio", "proj",   "corr",
                                                "fusion", "hist",  "curves", "remap"};
  int64_t laps[kLaps] = {};
  int count = 0;
};

// A log callback; `user` is the PhaseLog to fill.
inline void CollectLap(int, const char*, const char* message, void* user) {
  PhaseLog* log = static_cast<PhaseLog*>(user);
  if (std::strncmp(message, "Profiling:", 10) != 0) return;
  // The lap is the line's last number ("frame1 &2" come before it).
  const char* end = message + std::strlen(message);
  while (end > message && (end[-1] < '0' || end[-1] > '9')) --end;
  const char* digits = end;
  while (digits > message && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == end || log->count >= PhaseLog::kLaps) return;
  log->laps[log->count++] = std::strtoll(digits, nullptr, 10);
}

}  // namespace bench
}  // namespace hdr

#endif  // TAVIRO_BENCH_PHASE_LOG_H_
