// Pictures of a pipeline's insides, drawn from the values the library's
// stages produced: the highlight mask, the motion grid, the tone curves and
// the fused frame before tone mapping.
#ifndef TAVIRO_HDR_TOOLS_DEBUG_PICTURES_H_
#define TAVIRO_HDR_TOOLS_DEBUG_PICTURES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tools/frame.h"

namespace tool {

// The 64 block tone curves (64 x 1024 values, block (r, c) at 8 r + c) as
// an 8 x 8 sheet of plots: input level 0..1023 to the right, output up to
// 1024 (white) upwards, the identity as a grey diagonal.
bool WriteCurveSheet(const std::string& path, const uint32_t* grid, const std::string& title,
                     std::string* error);

// A quarter-resolution mask (width / 4 x height / 4 bytes, 255: frame 1 is
// kept, 0: frame 2 is taken) enlarged to the frame with the library's own
// upsampler, exactly as the fusion weighs the two frames.
bool WriteMaskPicture(const std::string& path, const uint8_t* quarterMask, uint32_t width,
                      uint32_t height, const std::string& title, std::string* error);

// Frame 1, dimmed, with the 7 x 7 motion grid drawn as arrows from each grid
// point towards where its content lies in frame 2, and each vector's
// components in pixels. Arrows are `gain` times longer than the vectors.
bool WriteMotionPicture(const std::string& path, const Rgb& frame1, const hdrMotionGrid& grid,
                        int32_t gain, const std::string& title, std::string* error);
// A gain that lets the longest vector of the grids reach about half a grid cell.
int32_t ArrowGain(uint32_t width, uint32_t height, const hdrMotionGrid& a, const hdrMotionGrid& b);

// The fused 16-bit frame (10-bit luma, signed chroma pairs) shown at 8 bits.
bool WriteFusedPicture(const std::string& path, const std::vector<uint16_t>& luma,
                       const std::vector<uint16_t>& chroma, uint32_t width, uint32_t height,
                       bool cbFirst, const std::string& title, std::string* error);

// Caption size that reads well on a picture of this width.
int32_t CaptionScale(uint32_t width);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_DEBUG_PICTURES_H_
