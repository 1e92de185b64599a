// The exported limiter tables curveNew and curveNewTwoFrame, for applications
// that read them. Nothing in the library reads them: the stages read their own
// internal copy, made from the same initialiser, so an application that defines
// these names itself changes nothing the library computes. They live alone in
// this file so that no compiler can merge the stages' copy into one of them.
#include "hdrtonemap/tone_curve.h"
#include "taviro_hdr.h"

// Visibility and C linkage come from the declarations in the public header.
const uint32_t curveNew[128] = HDR_LIMITER_ALLOWANCE;
const uint32_t curveNewTwoFrame[128] = HDR_LIMITER_ALLOWANCE;
