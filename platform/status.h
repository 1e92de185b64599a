// The one status type of the library's internal layer: the record's result
// value (0, -1 or -2) together with what caused a failure, which the result
// word alone does not tell (-1 stands for a thread, a stage and, in some
// places, memory). The record API reports result(); the integrator API maps
// cause() to its own codes.
#ifndef TAVIRO_PLATFORM_STATUS_H_
#define TAVIRO_PLATFORM_STATUS_H_

#include <stdint.h>

namespace hdr {

enum class Cause : uint8_t {
  kNone = 0,
  kStage,        // a stage or check failed for a reason of its own
  kNoMemory,     // a buffer could not be obtained
  kThreadStart,  // a worker thread could not be started
};

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;

  static constexpr Status Ok() { return Status(); }
  // -2: a working buffer could not be obtained.
  static constexpr Status NoMemory() { return Status(-2, Cause::kNoMemory); }
  // -1 for a worker that could not be started.
  static constexpr Status ThreadStart() { return Status(-1, Cause::kThreadStart); }
  // -1 for a failed stage or check; `cause` says why where it is known (a
  // stage whose memory failure the record reports as -1).
  static constexpr Status Failed(Cause cause = Cause::kStage) { return Status(-1, cause); }
  // A stage's own result value: 0, -2 for memory, anything else a failure.
  static constexpr Status FromResult(int32_t result) {
    return result == 0 ? Ok() : result == -2 ? NoMemory() : Failed();
  }

  constexpr bool ok() const { return result_ == 0; }
  // The record's result word for this status.
  constexpr int32_t result() const { return result_; }
  constexpr Cause cause() const { return cause_; }

  // Both statuses of one phase: -1 wins over -2 and either over success;
  // of two causes, a thread start wins over memory, memory over a stage.
  constexpr Status And(Status other) const {
    const int32_t r = (result_ == -1 || other.result_ == -1)   ? -1
                      : (result_ == -2 || other.result_ == -2) ? -2
                                                               : 0;
    return Status(r, Rank(cause_) >= Rank(other.cause_) ? cause_ : other.cause_);
  }

 private:
  constexpr Status(int32_t result, Cause cause) : result_(result), cause_(cause) {}
  static constexpr int Rank(Cause c) {
    return c == Cause::kThreadStart ? 3 : c == Cause::kNoMemory ? 2 : c == Cause::kStage ? 1 : 0;
  }

  int32_t result_ = 0;
  Cause cause_ = Cause::kNone;
};

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_STATUS_H_
