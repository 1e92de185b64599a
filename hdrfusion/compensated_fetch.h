// The fusion's fetch of frame 2 through the motion field, one row at a time.
#ifndef TAVIRO_HDRFUSION_COMPENSATED_FETCH_H_
#define TAVIRO_HDRFUSION_COMPENSATED_FETCH_H_

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// One row's fetch: for pixel x of `width` whose weight is not 255 the source
// is column x + dx[x] of image row yi + dy[x], held in ring slot
// slot_lo + (that row - lo) (less ring_rows once it reaches them) when that
// row lies in lo .. lo + len - 1 and the column in 0 .. width - 1; otherwise
// the pixel takes its own place (ring element own + x). out[c][x] =
// scaled[c][ring[c][element]]. Ring planes hold codes 0..255. Pixels of
// weight 255 may be written too, with the value of the same rule.
struct CompensatedRow {
  const uint8_t* weights;
  const int32_t* dx;
  const int32_t* dy;
  const uint16_t* ring[3];
  const uint16_t* scaled[3];  // 256 levels each
  uint16_t* out[3];
  uint32_t width;
  int32_t yi, lo;
  uint32_t len, slot_lo, ring_rows;
  size_t own;
};
void FetchCompensatedRow(const CompensatedRow& row);

namespace ref {
// Pixel by pixel; writes only the pixels whose weight is not 255.
void FetchCompensatedRow(const CompensatedRow& row);
// The same for pixels begin .. end - 1 of the row.
void FetchCompensatedPixels(const CompensatedRow& row, size_t begin, size_t end);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_COMPENSATED_FETCH_H_
