// Frame converters: 8-bit YCbCr 4:2:0 frames (or bands of rows) to 16-bit
// linear-light planes, and the quarter-resolution highlight mask of frame 1.
// The exported converters hdrTwoColorGammaInverseMaskH2V2 and
// hdrTwoColorGammaInverseH2V2 are declared in the public header; this header
// names their allocation sites, which tests fail on purpose.
#ifndef TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_
#define TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_

namespace hdr {

// Whole-frame converter: the upsampled chroma row; for frame 1 also the
// scratch R and B rows and the four-row ring of highlight weights.
constexpr const char* kMaskConverterChromaSite = "hdrTwoColorGammaInverseMaskH2V2.chroma";
constexpr const char* kMaskConverterRedSite = "hdrTwoColorGammaInverseMaskH2V2.red";
constexpr const char* kMaskConverterBlueSite = "hdrTwoColorGammaInverseMaskH2V2.blue";
constexpr const char* kMaskConverterWeightsSite = "hdrTwoColorGammaInverseMaskH2V2.weights";
// Band converter: the upsampled chroma row.
constexpr const char* kBandConverterChromaSite = "hdrTwoColorGammaInverseH2V2.chroma";

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_FRAME_CONVERTERS_H_
