// Calls of both pipelines at once: eight calls on their own records and
// planes, started together, give what the same calls give one after
// another; and a record used for a second call gives what a fresh record
// gives. The CI runs this program under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/scene_pair.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

const test::GammaTables& Tables() {
  static const test::GammaTables* t = new test::GammaTables(test::TestGammaTables());
  return *t;
}

void DropLine(int, const char*, const char*, void*) {}
const bool kQuietLog = (hdrSetLogCallback(&DropLine, nullptr), true);

// One call's input, its record and planes, and what the call left.
struct Call {
  const char* name;
  bool two_frame;
  test::Frame single;    // single-frame input
  test::ScenePair pair;  // two-frame input
  uint32_t divisor = 0, ratio_mode = 1, chroma_order = 0;

  // Planes the call works on and its record, made afresh by Reset.
  std::vector<uint8_t> luma, chroma, luma2, chroma2;
  hdrParams record;
  int32_t result = 0;

  void Reset() {
    std::memset(&record, 0, sizeof(record));
    if (two_frame) {
      luma = pair.luma1;
      chroma = pair.chroma1;
      luma2 = pair.luma2;
      chroma2 = pair.chroma2;
      record.frame2Luma = luma2.data();
      record.frame2Chroma = chroma2.data();
      record.width = pair.width;
      record.height = pair.height;
      record.ratioMode = ratio_mode;
      record.mvRangeDivisor = divisor;
      record.invGammaR = record.invGammaG = record.invGammaB = Tables().inverse.data();
      record.gammaR = record.gammaG = record.gammaB = Tables().gamma.data();
      record.chromaOrder = chroma_order;
    } else {
      luma = single.luma;
      chroma = single.chroma;
      record.width = single.width;
      record.height = single.height;
      record.chromaFormat = single.format;
    }
    record.frame1Luma = luma.data();
    record.frame1Chroma = chroma.data();
    result = 12345;
  }
  void Run() {
    if (two_frame) {
      hdrTwoFrameCore(&record, &result);
    } else {
      hdrSingleFrameCore(&record, &result);
    }
  }
};

Call SingleFrameCall(const char* name, uint32_t width, uint32_t height, uint32_t format) {
  Call c;
  c.name = name;
  c.two_frame = false;
  c.single = test::SyntheticScene(width, height, format, width + format);
  return c;
}

Call TwoFrameCall(const char* name, uint32_t width, uint32_t height, uint32_t divisor, double ratio,
                  int32_t shift_x, uint32_t chroma_order, uint32_t ratio_mode) {
  Call c;
  c.name = name;
  c.two_frame = true;
  test::ScenePairOptions o;
  o.width = width;
  o.height = height;
  o.ratio = ratio;
  o.shift_x = shift_x;
  o.chroma_order = chroma_order;
  o.seed = width + height;
  c.pair = test::MakeScenePair(o);
  c.divisor = divisor;
  c.chroma_order = chroma_order;
  c.ratio_mode = ratio_mode;
  return c;
}

// Both pipelines, every chroma format, both chroma orders, estimated ratios
// and a ratio given as 0 (estimated, then kept in the record).
std::vector<Call> MixedCalls() {
  std::vector<Call> calls;
  calls.push_back(SingleFrameCall("SingleH2V2", 320, 241, 0));
  calls.push_back(TwoFrameCall("TwoFrameQvga", 320, 240, 36, 2.5, 2, 0, 1));
  calls.push_back(SingleFrameCall("SingleH2V1", 200, 150, 1));
  calls.push_back(TwoFrameCall("TwoFrameCbFirst", 324, 244, 36, 2.2, -3, 1, 1));
  calls.push_back(SingleFrameCall("SingleH1V2", 130, 99, 2));
  calls.push_back(TwoFrameCall("TwoFrameSmallest", 124, 124, 36, 3.0, 0, 0, 0));
  calls.push_back(SingleFrameCall("SingleH1V1", 98, 64, 3));
  calls.push_back(TwoFrameCall("TwoFrameRatioGivenAsZero", 256, 192, 40, 1.8, 4, 1, 0));
  return calls;
}

// What a call left that another run of it must leave too.
struct Outcome {
  int32_t result;
  uint32_t ratio;
  std::vector<uint8_t> luma, chroma;
};
Outcome OutcomeOf(const Call& c) { return {c.result, c.record.lumaRatio, c.luma, c.chroma}; }

void ExpectSame(const Outcome& got, const Outcome& want, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.ratio, want.ratio);
  EXPECT_TRUE(got.luma == want.luma) << "luma differs";
  EXPECT_TRUE(got.chroma == want.chroma) << "chroma differs";
}

TEST(ConcurrencyTest, EightMixedCallsAtOnceEqualTheSameCallsOneAfterAnother) {
  std::vector<Call> calls = MixedCalls();
  ASSERT_EQ(calls.size(), 8u);
  std::vector<Outcome> serial;
  for (Call& c : calls) {
    c.Reset();
    c.Run();
    ASSERT_EQ(c.result, HDR_SUCCESS) << c.name;
    serial.push_back(OutcomeOf(c));
  }
  // Two rounds, each released at once so that the calls overlap.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (Call& c : calls) c.Reset();
    std::atomic<int> waiting{static_cast<int>(calls.size())};
    std::vector<std::thread> threads;
    for (Call& c : calls) {
      threads.emplace_back([&c, &waiting] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        c.Run();
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < calls.size(); ++i) {
      ExpectSame(OutcomeOf(calls[i]), serial[i], calls[i].name);
    }
  }
  // The calls differ from each other, so a call given another's planes or
  // curves would be seen.
  EXPECT_FALSE(serial[1].luma == serial[3].luma);
}

// A record that has been through a call, with every scratch word and the
// ratio as that call left them, gives the output of a fresh record when its
// planes hold the input again.
TEST(ConcurrencyTest, ReusedRecordGivesTheOutputOfAFreshOne) {
  for (Call& c : MixedCalls()) {
    SCOPED_TRACE(c.name);
    c.Reset();
    c.Run();
    ASSERT_EQ(c.result, HDR_SUCCESS);
    const Outcome fresh = OutcomeOf(c);
    for (int again = 0; again < 2; ++again) {
      if (c.two_frame) {
        c.luma = c.pair.luma1;  // same storage: the record still points at it
        c.chroma = c.pair.chroma1;
      } else {
        c.luma = c.single.luma;
        c.chroma = c.single.chroma;
      }
      ASSERT_EQ(c.record.frame1Luma, c.luma.data());
      c.result = 12345;
      c.Run();
      ExpectSame(OutcomeOf(c), fresh, "reused");
    }
  }
}

}  // namespace
}  // namespace hdr
