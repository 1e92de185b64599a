// What every fuzz target shares: reading values from the fuzz bytes, filling
// planes with content chosen by them, and a check that turns a broken
// promise into a crash the fuzzer records.
#ifndef TAVIRO_TESTS_FUZZ_FUZZ_INPUT_H_
#define TAVIRO_TESTS_FUZZ_FUZZ_INPUT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "taviro_hdr.h"

// A failed check aborts: the fuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

namespace hdr {
namespace fuzz {

// Reads little-endian values from the front of the input; past its end every
// value is 0, so that any prefix of an input is an input too.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  // A byte below 0xF0 as it is, else the next 16 (or 32) bits: mostly small
  // values, sometimes large ones.
  uint32_t SmallOr16() {
    const uint8_t b = Byte();
    return b < 0xF0 ? b : U16();
  }
  uint32_t SmallOr32() {
    const uint8_t b = Byte();
    return b < 0xF0 ? b : U32();
  }
  // A frame dimension around the smallest the two-frame pipeline takes
  // (124): 112 .. 268 in steps of 4, or sometimes any 16-bit value.
  uint32_t NearSmallestFusedSize() {
    const uint8_t b = Byte();
    return b < 0xF8 ? 112 + 4 * (b % 40u) : U16();
  }
  // The bytes not read yet: the payload that plane contents are taken from.
  const uint8_t* rest() const { return data_ + pos_; }
  size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Content of a plane, chosen by one byte: the edge cases of real frames
// (black, saturated, flat) and the hostile ones (noise, the payload itself).
enum class Content : uint8_t { kBlack, kSaturated, kFlat, kRamp, kNoise, kPayload, kCount };

inline uint32_t NextNoise(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// `n` values from 0 to max_value at `out`, by the content of `mode_byte`.
template <class T>
void Fill(T* out, size_t n, uint8_t mode_byte, uint32_t seed, const uint8_t* payload,
          size_t payload_size, T max_value) {
  const Content mode = static_cast<Content>(mode_byte % static_cast<uint8_t>(Content::kCount));
  uint32_t state = seed | 1u;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    switch (mode) {
      case Content::kBlack: v = 0; break;
      case Content::kSaturated: v = max_value; break;
      case Content::kFlat: v = seed >> 8; break;
      case Content::kRamp: v = static_cast<uint32_t>(i * (seed % 7 + 1)); break;
      case Content::kNoise: v = NextNoise(&state); break;
      case Content::kPayload:
        v = payload_size == 0 ? 0 : payload[(i + seed) % payload_size];
        if (sizeof(T) > 1 && payload_size > 1) v |= payload[(i + seed + 1) % payload_size] << 8;
        break;
      case Content::kCount: break;
    }
    const uint32_t max = static_cast<uint32_t>(max_value);
    out[i] = static_cast<T>(max == 0xFFFFFFFFu ? v : v % (max + 1));
  }
}

// How a plane is filled: read from the input before the plane's size is
// known, so that the short inputs a fuzzer starts from already vary the
// content of every plane.
struct ContentSpec {
  uint8_t mode;
  uint32_t seed;
};
inline ContentSpec ReadContent(Reader* in) {
  const uint8_t mode = in->Byte();
  return {mode, in->U32()};
}

// n bytes of the given content; the payload is whatever the input holds
// past the values read so far.
inline std::vector<uint8_t> Bytes(size_t n, const ContentSpec& c, const Reader& in) {
  std::vector<uint8_t> v(n);
  Fill<uint8_t>(v.data(), n, c.mode, c.seed, in.rest(), in.rest_size(), 255);
  return v;
}

// A record whose every word comes from the fuzz bytes: the fields a target
// sets afterwards get their meaning, the rest (reserved words, fields the
// library owns or another pipeline reads) keep whatever the bytes said.
// Targets read it last, after the values that steer the call.
// Pointer words that the call must not follow get addresses in the first,
// unmapped page, so that following one is a fault.
inline hdrParams ArbitraryRecord(Reader* in) {
  hdrParams p;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&p);
  for (size_t i = 0; i < sizeof(p); ++i) bytes[i] = in->Byte();
  const auto junk = [in](auto** field) {
    using T = typename std::remove_reference<decltype(**field)>::type;
    *field = reinterpret_cast<T*>(static_cast<uintptr_t>(16 + (in->Byte() & 0xF0)));
  };
  junk(&p.frame1Linear);
  junk(&p.frame2Linear);
  junk(&p.frame2Luma);
  junk(&p.frame2Chroma);
  junk(&p.projectionSet);
  junk(&p.motionVectors);
  junk(&p.mask);
  junk(&p.marker);
  junk(&p.histograms);
  junk(&p.invGammaR);
  junk(&p.invGammaG);
  junk(&p.invGammaB);
  junk(&p.gammaR);
  junk(&p.gammaG);
  junk(&p.gammaB);
  junk(&p.frame1Luma);
  junk(&p.frame1Chroma);
  return p;
}

// The library's log lines of one input, in fixed storage: how many, the
// first one and whether any was not priority 6 with the tag "taviro".
struct LogLines {
  int count;
  bool foreign;
  char first[1024];

  void Clear() {
    count = 0;
    foreign = false;
    first[0] = '\0';
  }
  static void Collect(int priority, const char* tag, const char* message, void* user) {
    LogLines* self = static_cast<LogLines*>(user);
    if (self->count++ == 0) snprintf(self->first, sizeof(self->first), "%s", message);
    if (priority != 6 || std::strcmp(tag, "taviro") != 0) self->foreign = true;
  }
  bool FirstStartsWith(const char* prefix) const {
    return std::strncmp(first, prefix, std::strlen(prefix)) == 0;
  }
};

// A plane pointer that is never null, so that a record with an empty plane
// still passes one (nothing may be written through it).
template <class T>
T* NonNull(std::vector<T>& v) {
  static T none;
  return v.empty() ? &none : v.data();
}

// Byte copies, so that comparing two records also compares their padding.
inline hdrParams Snapshot(const hdrParams& p) {
  hdrParams copy;
  std::memcpy(&copy, &p, sizeof(copy));
  return copy;
}

inline bool SameRecord(const hdrParams& a, const hdrParams& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace fuzz
}  // namespace hdr

#endif  // TAVIRO_TESTS_FUZZ_FUZZ_INPUT_H_
