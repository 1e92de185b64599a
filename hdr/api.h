// Internal pieces of the integrator API (taviro_hdr_api.h), for its tests.
#ifndef TAVIRO_HDR_API_H_INTERNAL_
#define TAVIRO_HDR_API_H_INTERNAL_

#include <stdint.h>

#include "platform/status.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdr {

// The record's chromaFormat and chromaOrder of an hdrLayout; false for an
// unknown layout.
bool LayoutToRecord(uint32_t layout, uint32_t* chroma_format, uint32_t* chroma_order);

// The text of a status code (hdrStatusString).
const char* StatusText(int status);

// The status code of a driver's status: its result, and for -1 its cause.
hdrStatus ApiStatus(Status status);

// The search divisors a fusion of width x height takes: every one from
// `smallest` up; `default_divisor` is 45, or `smallest` when that is larger.
// False when the size itself is refused, whatever the divisor.
bool SearchDivisorLimits(uint32_t width, uint32_t height, uint32_t* smallest,
                         uint32_t* default_divisor);

// The search divisor used when the options leave it 0: 45, or the smallest
// larger one that the record's size allows; 45 when none does (the record
// is then refused with the driver's line).
uint32_t DefaultSearchDivisor(const hdrParams& record);

}  // namespace hdr

#endif  // TAVIRO_HDR_API_H_INTERNAL_
