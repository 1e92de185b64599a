// Internal declarations of the epsilon smoothing filter.
#ifndef TAVIRO_HDRTONEMAP_EPSILON_FILTER_H_
#define TAVIRO_HDRTONEMAP_EPSILON_FILTER_H_

#include <stdint.h>

namespace hdr {

// The filter behind epsilonFilterSmooth, same arguments.
void EpsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                         int32_t pitch, int32_t epsilon);

namespace ref {
// Scalar oracle of epsilonFilterSmooth, same arguments.
void EpsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                         int32_t pitch, int32_t epsilon);
}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_EPSILON_FILTER_H_
