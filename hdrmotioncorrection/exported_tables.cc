// The exported plane-fit matrix correctMvMatrix, for applications that read it.
// Nothing in the library reads it: the stages read their own internal copy,
// made from the same initialiser, so an application that defines the name
// itself changes nothing the library computes. It lives alone in this file so
// that no compiler can merge the stages' copy into it.
#include "hdrmotioncorrection/motion_vector_correction.h"
#include "taviro_hdr.h"

// Visibility and C linkage come from the declarations in the public header.
const int32_t correctMvMatrix[81] = HDR_CORRECT_MV_MATRIX;
