// Internal pieces of the integrator API (taviro_hdr_api.h), for its tests.
#ifndef TAVIRO_HDR_API_H_INTERNAL_
#define TAVIRO_HDR_API_H_INTERNAL_

#include <stdint.h>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdr {

// Platform sites of the packed copies of strided planes.
constexpr const char* kApiLumaCopySite = "hdrApi.lumaCopy";
constexpr const char* kApiChromaCopySite = "hdrApi.chromaCopy";
constexpr const char* kApiFrame2LumaCopySite = "hdrApi.frame2LumaCopy";
constexpr const char* kApiFrame2ChromaCopySite = "hdrApi.frame2ChromaCopy";

// The record's chromaFormat and chromaOrder of an hdrLayout; false for an
// unknown layout.
bool LayoutToRecord(uint32_t layout, uint32_t* chroma_format, uint32_t* chroma_order);

// The status of a driver's result word, given what the platform saw during
// the call: the word says only -1 or -2.
hdrStatus StatusOfResult(int32_t result, bool thread_start_failed, bool allocation_failed);

// The search divisor used when the options leave it 0: 45, or the smallest
// larger one that the record's size allows; 45 when none does (the record
// is then refused with the driver's line).
uint32_t DefaultSearchDivisor(const hdrParams& record);

}  // namespace hdr

#endif  // TAVIRO_HDR_API_H_INTERNAL_
