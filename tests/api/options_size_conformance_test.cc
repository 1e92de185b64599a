// hdrOptions.size: a struct compiled as the first version (up to the gamma
// tables) and every size between it and this version's, and past it, are
// read only up to their size, the missing fields taking their defaults;
// every smaller size is refused, with its line through the usual channels.
// Both integrator-API calls.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/test_seams.h"
#include "taviro_hdr_api.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/options_v1.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

struct SinkLines {
  std::string text;
};
void Collect(int, const char* line, void* user) { static_cast<SinkLines*>(user)->text += line; }

// Memory of `bytes` bytes that ends where an inaccessible page begins: a
// read of one byte past it faults.
class FencedBytes {
 public:
  explicit FencedBytes(size_t bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
    if (base_ != nullptr) mprotect(base_ + page_, page_, PROT_NONE);
    at_ = base_ == nullptr ? nullptr : base_ + page_ - bytes;
  }
  ~FencedBytes() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  void* get() const { return at_; }

 private:
  size_t page_;
  unsigned char* base_ = nullptr;
  unsigned char* at_ = nullptr;
};

// A fusion pair with its tables, and a frame to tone-map.
struct Inputs {
  test::ScenePair pair = test::MakeScenePair([] {
    test::ScenePairOptions o;
    o.width = 256;
    o.height = 192;
    o.shift_x = 2;
    return o;
  }());
  test::GammaTables tables = test::TestGammaTables();
  test::Frame scene = test::SyntheticScene(96, 64, 0, 5);

  void SetTables(const uint32_t** inverse, const uint32_t** gamma) const {
    for (int i = 0; i < 3; ++i) {
      inverse[i] = tables.inverse.data();
      gamma[i] = tables.gamma.data();
    }
  }
};

// What each call gives with the options read at `options` (a pointer to a
// caller's struct of whatever version), on fresh copies of the inputs.
struct Outcome {
  hdrStatus tone_map = HDR_STATUS_INTERNAL, fuse = HDR_STATUS_INTERNAL;
  std::vector<uint8_t> tone_luma, tone_chroma, fused_luma, fused_chroma;
  uint32_t ratio = 0xFFFFFFFFu;
};
Outcome RunBoth(const Inputs& in, const void* options) {
  Outcome out;
  const hdrOptions* o = static_cast<const hdrOptions*>(options);
  out.tone_luma = in.scene.luma;
  out.tone_chroma = in.scene.chroma;
  const hdrFrame frame{out.tone_luma.data(), out.tone_chroma.data(), 0, 0, 96, 64, HDR_LAYOUT_NV21};
  out.tone_map = hdrToneMapFrame(&frame, o);
  out.fused_luma = in.pair.luma1;
  out.fused_chroma = in.pair.chroma1;
  std::vector<uint8_t> luma2 = in.pair.luma2, chroma2 = in.pair.chroma2;
  const hdrFrame f1{out.fused_luma.data(), out.fused_chroma.data(), 0, 0, 256, 192,
                    HDR_LAYOUT_NV21};
  const hdrFrame f2{luma2.data(), chroma2.data(), 0, 0, 256, 192, HDR_LAYOUT_NV21};
  out.fuse = hdrFuseFrames(&f1, &f2, o, &out.ratio);
  return out;
}

// The calls with this version's options as hdrOptionsInit leaves them, the
// tables set and threads as given.
Outcome Reference(const Inputs& in, uint32_t threads) {
  hdrOptions o;
  hdrOptionsInit(&o);
  o.threads = threads;
  in.SetTables(o.inverseGamma, o.gamma);
  return RunBoth(in, &o);
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.tone_map, HDR_STATUS_OK);
  EXPECT_EQ(got.fuse, HDR_STATUS_OK);
  EXPECT_TRUE(got.tone_luma == want.tone_luma && got.tone_chroma == want.tone_chroma) << "tone map";
  EXPECT_TRUE(got.fused_luma == want.fused_luma && got.fused_chroma == want.fused_chroma)
      << "fusion";
  EXPECT_EQ(got.ratio, want.ratio);
}

class OptionsSizeTest : public test::SeamTest {};

// A struct compiled as the first version, ending where memory ends: read to
// its end and no further, every field of it honoured.
TEST_F(OptionsSizeTest, FirstVersionStructIsReadToItsEndAndNoFurther) {
  const Inputs in;
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome want = Reference(in, threads);
    FencedBytes memory(sizeof(test::OptionsV1));
    ASSERT_NE(memory.get(), nullptr);
    test::OptionsV1* v1 = new (memory.get()) test::OptionsV1{};
    v1->size = sizeof(test::OptionsV1);
    v1->threads = threads;
    SinkLines lines;
    v1->logSink = Collect;
    v1->logUser = &lines;
    in.SetTables(v1->inverseGamma, v1->gamma);
    ExpectSame(RunBoth(in, v1), want);
    // A first-version struct cannot ask for the profiling lines (logPriority
    // came later): its sink gets none.
    EXPECT_EQ(lines.text.find("Profiling:"), std::string::npos) << lines.text;
    // Its ratio and divisor are read as well: a fixed ratio is used, a
    // divisor below 9 refused.
    v1->ratio = 37;
    EXPECT_EQ(RunBoth(in, v1).ratio, 37u);
    v1->ratio = 0;
    v1->searchDivisor = 8;
    EXPECT_EQ(RunBoth(in, v1).fuse, HDR_STATUS_BAD_ARGUMENT);
  }
}

// Every size from the first version's to past this version's: fields the
// size does not reach take their defaults (no diagnostics), the rest are
// read; what lies past the size is never taken for a field.
TEST_F(OptionsSizeTest, EverySizeFromTheFirstVersionUpTakesDefaultsBeyondIt) {
  const Inputs in;
  const Outcome want = Reference(in, 1);
  constexpr size_t kBeyond = 24;
  struct Grown {
    hdrOptions options;
    unsigned char later[kBeyond];
  };
  const size_t diagnostics_end = offsetof(hdrOptions, diagnostics) + sizeof(hdrDiagnostics*);
  for (size_t size = HDR_OPTIONS_SIZE_V1; size <= sizeof(Grown); ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    Grown g;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&g);
    for (size_t i = 0; i < sizeof(g); ++i) bytes[i] = test::GuardByte(i);
    hdrOptionsInit(&g.options);
    g.options.threads = 1;
    in.SetTables(g.options.inverseGamma, g.options.gamma);
    // A diagnostics struct where the field is: filled only when the size
    // reaches the field's end.
    hdrDiagnostics diagnostics;
    hdrDiagnosticsInit(&diagnostics);
    g.options.diagnostics = &diagnostics;
    // Past the size: the caller's other bytes, never read as fields.
    for (size_t i = size; i < sizeof(g); ++i) {
      if (i < offsetof(hdrOptions, diagnostics) || i >= diagnostics_end) {
        bytes[i] = test::GuardByte(i);
      }
    }
    g.options.size = static_cast<uint32_t>(size);
    const std::vector<unsigned char> before(bytes, bytes + sizeof(g));
    ExpectSame(RunBoth(in, &g.options), want);
    EXPECT_EQ(diagnostics.written != 0, size >= diagnostics_end)
        << "diagnostics read beyond the size, or not read within it";
    EXPECT_TRUE(std::vector<unsigned char>(bytes, bytes + sizeof(g)) == before)
        << "the options were written";
  }
}

// Below the first version's size nothing can be trusted, the sink included:
// refused, nothing written, nothing printed; the reason is hdrLastError's.
TEST_F(OptionsSizeTest, EverySmallerSizeIsRefused) {
  const Inputs in;
  for (uint32_t size = 0; size < HDR_OPTIONS_SIZE_V1; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    hdrOptions o;
    hdrOptionsInit(&o);
    SinkLines lines;
    o.logSink = Collect;
    o.logUser = &lines;
    in.SetTables(o.inverseGamma, o.gamma);
    o.size = size;
    seams::StartLogCapture();
    const Outcome got = RunBoth(in, &o);
    const std::string logged = seams::StopLogCapture();
    EXPECT_EQ(got.tone_map, HDR_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(got.fuse, HDR_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(got.tone_luma == in.scene.luma && got.tone_chroma == in.scene.chroma);
    EXPECT_TRUE(got.fused_luma == in.pair.luma1 && got.fused_chroma == in.pair.chroma1);
    EXPECT_EQ(got.ratio, 0xFFFFFFFFu) << "ratioUsed written";
    const std::string tail =
        " is below " + std::to_string(HDR_OPTIONS_SIZE_V1) + ": fill them with hdrOptionsInit\n";
    EXPECT_EQ(logged, "") << "an integrator-API call printed";
    std::string reason = "hdrFuseFrames: options size " + std::to_string(size) + tail;
    reason.pop_back();  // the last error has no newline
    EXPECT_EQ(std::string(hdrLastError()), reason);
    EXPECT_EQ(lines.text, "") << "a sink from options that cannot be read";
  }
}

}  // namespace
}  // namespace hdr
