/* Declarations being built; merged into taviro_hdr.h when done. */

/* ---- Motion estimation: motion-vector grid correction, mask reconstruction ---- */

/**
 * Least-squares projection onto planes over a 3 x 3 neighbourhood, 9 x 9
 * weights in 1/4096. With cell i = 3 row + column, x = column - 1 and
 * y = row - 1: entry 9 i + j = 4096 (1/9 + x_i x_j / 6 + y_i y_j / 6) rounded
 * to nearest. Symmetric; every row sums to 4095.
 */
HDR_API extern const int32_t correctMvMatrix[81];

/**
 * Smooths a raw 7 x 7 motion grid (whole pixels) into a corrected one.
 *
 * For each of the nine 3 x 3 neighbourhoods with top-left cell (r0, c0), r0
 * and c0 in 0, 2, 4: both components are taken in quarter pixels and fitted
 * with correctMvMatrix ((sum + 2048) >> 12); twice, the value with the
 * largest |value - fit| (first in cell order; the horizontal one when the
 * two components tie) is replaced by its fit and the component refitted.
 * The final fits, converted to whole pixels with halves rounded away from
 * zero, are summed per cell; cells in rows or columns 2 and 4 (shared by two
 * or four neighbourhoods) are then divided by 2 or 4, truncating toward zero.
 * A planar grid with values within +-512 comes back unchanged.
 *
 * raw:       the measured grid, read only.
 * corrected: receives all 98 values. Must not overlap raw.
 * Sums are formed in 64 bits: no input overflows, and the results are those
 * of 32-bit arithmetic wherever that would not wrap (any grid the correlation
 * can measure). Cannot fail, allocates nothing, keeps no state; safe on any
 * thread.
 */
HDR_API void hdrTwoFrameCorrectMotionVector(const hdrMotionGrid *raw, hdrMotionGrid *corrected);

/**
 * Grayscale reconstruction by dilation, 4-connectivity, of the bordered
 * quarter-resolution ghost mask: every pixel of the interior gets the largest
 * value v for which a 4-connected path of mask values >= v joins it to the
 * marker's seeds. With the two-frame set-up (inner ring 255 in both images,
 * marker interior 0, outer ring 0 in both) this fills every region of higher
 * values that is enclosed by lower ones up to the level of its lowest
 * barrier towards the image edge.
 *
 * Both images are (rows + 4) x (cols + 4) bytes, row stride cols + 4, pixel
 * (y, x) at byte y (cols + 4) + x: the interior is rows 2 .. rows + 1 and
 * columns 2 .. cols + 1, the inner ring the rows and columns 1 and rows + 2 /
 * cols + 2 around it, the outer ring rows 0 and rows + 3 and columns 0 and
 * cols + 3.
 *
 * mask:   the mask image (read). On success its first rows x cols bytes are
 *         overwritten with the reconstructed interior, row stride cols, no
 *         border; the bytes after them keep their values.
 * marker: the marker image (read and written). On success it holds the
 *         reconstruction over the interior and the inner ring; the outer ring
 *         is unchanged. A marker above the mask is first lowered to it, and
 *         the outer ring's marker values act as fixed seeds, so the result is
 *         the reconstruction under the mask of min(marker, mask) whatever the
 *         images hold; nothing outside the bordered images is touched.
 * rows:   height / 4 of the frame; cols: width / 4.
 *
 * The two images must not overlap.
 *
 * Allocates 4 (rows + 2) (cols + 2) + (rows + 4) (cols + 4) bytes (queue and
 * per-pixel flags), released before it returns. Returns HDR_SUCCESS, or
 * HDR_NO_MEMORY with both images unchanged when that memory cannot be
 * obtained or the bordered image has more than 2^32 - 1 bytes. Keeps no
 * state; calls on distinct images may run at once.
 */
HDR_API int32_t hdrReconstruct(uint8_t *mask, uint8_t *marker, uint32_t rows, uint32_t cols);
