// Exposure ratio of frame 1 to frame 2 (the exported hdrTwoFrameGetRatio
// wraps it).
#ifndef TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_
#define TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// Same arguments, writes and result as hdrTwoFrameGetRatio.
void TwoFrameGetRatio(hdrParams* params, uint32_t* ratio);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_
