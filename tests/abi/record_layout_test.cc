// The record is filled field by field by callers in C, so its layout is part
// of the interface: forty 32-bit words on 32-bit targets, the same order with
// wider pointers on 64-bit ones.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "taviro_hdr.h"

extern "C" {
// These are declarations of the constants defined in record_layout_c.c. The explicit extern
// matters, since a const at namespace scope would otherwise be internal to this file in C++. The
// array has no bound here, so its length has to come from kHdrParamsFieldCountC.
extern const size_t kHdrParamsOffsetsC[];
extern const size_t kHdrParamsFieldCountC;
extern const size_t kHdrParamsSizeC;
extern const size_t kProjectionSetSizeC;
extern const size_t kMotionGridSizeC;
}

namespace {

constexpr size_t kFields = 40;

// Byte offsets of the forty fields in declaration order.
constexpr size_t kOffsets32[kFields] = {
    0,  4,  8,  12, 16, 20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  64,  68,  72,  76,
    80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156};
// Nine steps of 8 bytes reach 72, ten 4-byte words reach 112, thirteen more steps of 8 reach 216,
// and eight words end at 248.
constexpr size_t kOffsets64[kFields] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,
                                        76,  80,  84,  88,  92,  96,  100, 104, 108, 112,
                                        120, 128, 136, 144, 152, 160, 168, 176, 184, 192,
                                        200, 208, 216, 220, 224, 228, 232, 236, 240, 244};

#define OFF(name) offsetof(hdrParams, name)
// The C++ compiler's own view of the record, in the same order as the C table, so that index i
// means the same field in both.
constexpr size_t kOffsetsCxx[kFields] = {OFF(frame1Luma),
                                         OFF(frame1Chroma),
                                         OFF(reserved0),
                                         OFF(frame1Linear),
                                         OFF(reserved1),
                                         OFF(frame2Luma),
                                         OFF(frame2Chroma),
                                         OFF(reserved2),
                                         OFF(frame2Linear),
                                         OFF(reserved3),
                                         OFF(reserved4),
                                         OFF(reserved5),
                                         OFF(reserved6),
                                         OFF(width),
                                         OFF(height),
                                         OFF(chromaFormat),
                                         OFF(ratioMode),
                                         OFF(mvRangeDivisor),
                                         OFF(lumaRatio),
                                         OFF(invGammaR),
                                         OFF(invGammaG),
                                         OFF(invGammaB),
                                         OFF(gammaR),
                                         OFF(gammaG),
                                         OFF(gammaB),
                                         OFF(frameIndex),
                                         OFF(projectionSet),
                                         OFF(motionVectors),
                                         OFF(stripeRows),
                                         OFF(mask),
                                         OFF(marker),
                                         OFF(histograms),
                                         OFF(stripeStart),
                                         OFF(stripeEnd),
                                         OFF(ratioLowThreshold),
                                         OFF(ratioHighThreshold),
                                         OFF(chromaOrder),
                                         OFF(reserved7),
                                         OFF(reserved8),
                                         OFF(reserved9)};
#undef OFF

TEST(RecordLayout, FieldOffsetsFollowTheWordOrder) {
  // The pointer size selects the expected table. Any width other than 4 falls to the 64-bit table,
  // so the assertion below ends the test on such a target before an offset is compared.
  const size_t* want = sizeof(void*) == 4 ? kOffsets32 : kOffsets64;
  // 40 words of 4 bytes make 160. On 64-bit targets the last word starts at 244 and ends at 248,
  // already a multiple of 8, so no tail padding follows.
  const size_t size = sizeof(void*) == 4 ? 160 : 248;
  ASSERT_TRUE(sizeof(void*) == 4 || sizeof(void*) == 8);
  EXPECT_EQ(sizeof(hdrParams), size);
  for (size_t i = 0; i < kFields; ++i) EXPECT_EQ(kOffsetsCxx[i], want[i]) << "field " << i;
}

TEST(RecordLayout, CAndCxxAgree) {
  // This must be fatal and come first: the memcmp below reads forty entries from the C array and
  // would run past the end of a shorter one.
  ASSERT_EQ(kHdrParamsFieldCountC, kFields);
  EXPECT_EQ(kHdrParamsSizeC, sizeof(hdrParams));
  // A byte comparison tells that some offset differs but not which; the test above reports the
  // field index for the C++ side.
  EXPECT_EQ(0, std::memcmp(kHdrParamsOffsetsC, kOffsetsCxx, sizeof(kOffsetsCxx)));
  EXPECT_EQ(kProjectionSetSizeC, sizeof(hdrProjectionSet));
  EXPECT_EQ(kMotionGridSizeC, sizeof(hdrMotionGrid));
}

TEST(RecordLayout, SharedTypesAndResultValues) {
  EXPECT_EQ(sizeof(hdrProjectionSet), 16 * sizeof(void*));
  // Two runs of 49 values make the 98, and the second run starts at horizontal, as the offset
  // check below confirms.
  EXPECT_EQ(sizeof(hdrMotionGrid), 98 * sizeof(int32_t));
  EXPECT_EQ(offsetof(hdrMotionGrid, horizontal), 49 * sizeof(int32_t));
  EXPECT_EQ(offsetof(hdrProjectionSet, stripeRowSums), 8 * sizeof(void*));
  // Callers compile these numbers into their own code, so changing one would break programs
  // already built.
  EXPECT_EQ(HDR_SUCCESS, 0);
  EXPECT_EQ(HDR_FAILURE, -1);
  EXPECT_EQ(HDR_NO_MEMORY, -2);
  // 200 stands for 0.2.0: 0 * 10000 + 2 * 100 + 0. A version bump has to change this number too.
  EXPECT_EQ(
      TAVIRO_HDR_VERSION_MAJOR * 10000 + TAVIRO_HDR_VERSION_MINOR * 100 + TAVIRO_HDR_VERSION_PATCH,
      200);
}

}  // namespace
