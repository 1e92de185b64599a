// Projection correlation: the functions the library calls (the exported
// hdrSqrt32, hdrTwoFrameNormalizeProjections and hdrTwoFrameCorrelation
// wrap them) and the pieces their tests and the benchmark share.
#ifndef TAVIRO_HDRMOTIONCORRECTION_PROJECTION_CORRELATION_H_
#define TAVIRO_HDRMOTIONCORRECTION_PROJECTION_CORRELATION_H_

#include <cstdint>

namespace hdr {

// Same arguments, values and results as the exported functions of the same
// names with the hdr prefix.
uint32_t Sqrt32(uint64_t x);
int32_t TwoFrameNormalizeProjections(const uint32_t* profile, int64_t* out, uint32_t length);
uint32_t TwoFrameCorrelation(const uint32_t* profile1, const uint32_t* profile2, uint32_t length,
                             uint32_t range, int32_t* shift);

// Right shift p applied to each squared difference, chosen by the window
// length so that the 32-bit score keeps about the same headroom: 8 up to
// 255, one more per doubling, 13 from 4096 on.
uint32_t CorrelationTermShift(uint32_t length);

// Best shift between two normalised windows of `length` values over
// -range .. +range (range <= length): the displacement range - t of the
// first t (0 .. 2 * range) with the smallest score, where the score of t sums
// (((N1[a0 + k] - N2[b0 + k]) / 8)^2 >> p) mod 2^32 over k < length - range,
// a0 = max(0, t - range), b0 = max(0, range - t).
// Values as hdrTwoFrameNormalizeProjections gives them (|value| <= 2^43).
// Uses n1 and n2 as scratch: their contents are undefined afterwards.
int32_t SearchBestShift(int64_t* n1, int64_t* n2, uint32_t length, uint32_t range);

// The vector scorer behind SearchBestShift, for windows already narrowed to
// 32 bits with max|n1| + max|n2| < 2^31: writes the scores of the `count`
// shifts t_first .. t_first + count - 1 to `scores`.
void ScoreShiftsNarrow(const int32_t* n1, const int32_t* n2, uint32_t length, uint32_t range,
                       uint32_t p, uint64_t t_first, uint32_t count, uint32_t* scores);

namespace ref {

// The straightforward score of one shift t, and the straightforward search
// (same contract as hdr::SearchBestShift, inputs left alone).
uint32_t ShiftScore(const int64_t* n1, const int64_t* n2, uint32_t length, uint32_t range,
                    uint32_t p, uint64_t t);
int32_t SearchBestShift(const int64_t* n1, const int64_t* n2, uint32_t length, uint32_t range);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_PROJECTION_CORRELATION_H_
