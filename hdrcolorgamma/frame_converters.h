// Frame converters: 8-bit YCbCr 4:2:0 frames (or bands of rows) to 16-bit
// linear-light planes, and the quarter-resolution highlight mask of frame 1.
// The exported converters hdrTwoColorGammaInverseMaskH2V2 and
// hdrTwoColorGammaInverseH2V2 are declared in the public header; this header
// names their allocation sites, which tests fail on purpose.
#ifndef TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_
#define TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_

#include <stdint.h>

#include "image/frame_layout.h"

namespace hdr {

// Whole-frame converter: the upsampled chroma row; for frame 1 also the
// scratch R and B rows and the four-row ring of highlight weights.
constexpr const char* kMaskConverterChromaSite = "hdrTwoColorGammaInverseMaskH2V2.chroma";
constexpr const char* kMaskConverterRedSite = "hdrTwoColorGammaInverseMaskH2V2.red";
constexpr const char* kMaskConverterBlueSite = "hdrTwoColorGammaInverseMaskH2V2.blue";
constexpr const char* kMaskConverterWeightsSite = "hdrTwoColorGammaInverseMaskH2V2.weights";
// Rows first_row .. end_row - 1 of what hdrTwoColorGammaInverseMaskH2V2
// writes for the whole frame (the linear green rows and, for frame 1, the
// mask rows of their blocks), with the same allocations, failure line and
// result; calls on ranges that cover the frame write what one whole call
// does. first_row is a multiple of 4, and a range that stops before the
// frame's last row stops on a multiple of 4; when the height is 2 more than
// a multiple of 4, the range that reaches the end starts 4 or more rows
// before it (its last block row overlaps the one before).
// The frame's 4:2:0 planes are walked by their strides; `linearGreen` is
// packed (width values a row).
int32_t ConvertFrameRows(const ConstFrame8& frame, const uint32_t* invGammaR,
                         const uint32_t* invGammaG, const uint32_t* invGammaB, uint8_t* mask,
                         uint16_t* linearGreen, uint32_t frameIndex, uint32_t chromaOrder,
                         uint32_t first_row, uint32_t end_row);

// Band converter: the upsampled chroma row.
constexpr const char* kBandConverterChromaSite = "hdrTwoColorGammaInverseH2V2.chroma";

// hdrTwoColorGammaInverseH2V2 without its lookups: the band's R, G, B rows
// (packed, width values each) hold the 8-bit codes of hdrYuvtorgb (0..255),
// for a caller that applies its own tables later. The band is a view of the
// frame's 4:2:0 rows from its first row on (luma height: the band's rows).
// Same allocation, failure line and result.
int32_t ConvertBandToCodes(const ConstFrame8& band, uint16_t* r, uint16_t* g, uint16_t* b,
                           uint32_t chromaOrder);

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_
