// Heap bytes in use, counted at the allocator of the whole process: the
// library's allocations (all of which go through its platform layer to
// malloc and calloc) and those of the comparison libraries alike.
#ifndef TAVIRO_BENCH_COMPARE_ALLOC_METER_H_
#define TAVIRO_BENCH_COMPARE_ALLOC_METER_H_

#include <cstdint>

namespace compare {

// Starts a measurement: the peak is reset to the bytes in use now.
void ResetPeak();
// Peak bytes in use since ResetPeak, above what was in use at that moment.
int64_t PeakAboveBaseline();

}  // namespace compare

#endif  // TAVIRO_BENCH_COMPARE_ALLOC_METER_H_
