/* Declarations being built; merged into taviro_hdr.h when done. */

/* ---------------------------------------------------------------------------
 * Fused R, G, B back to YCbCr 4:2:0 with 16-bit samples.
 * ------------------------------------------------------------------------- */

/**
 * Converts gamma-encoded R, G, B planes to 16-bit luma and one signed chroma
 * pair per 2 x 2 block (full-range BT.601, Q8). For every pixel
 *   Y = (77 R + 150 G + 29 B + 128) >> 8,
 * and with SR, SG, SB the sums of the block's four R, G, B values,
 *   Cr = (128 SR - 107 SG - 21 SB + 512) >> 10,
 *   Cb = (-43 SR - 85 SG + 128 SB + 512) >> 10
 * (arithmetic shifts: the block mean converted and rounded to nearest once).
 * Nothing is clamped and no +128 offset is added: levels 0..1023 give Y in
 * 0..1023 and Cr, Cb in -511..512. The block sums are carried in 16 bits, so
 * the chroma is exact for levels up to 16383; above that the sums wrap
 * modulo 65536 (still well defined, never out of bounds).
 *
 * luma:   receives rows x width elements, row pitch width.
 * chroma: receives rows / 2 chroma rows of width elements (width / 2 pairs,
 *         Cr then Cb when chromaOrder is 0, Cb then Cr otherwise), pitch width.
 * r, g, b: rows x width elements each, row pitch width, read only.
 * rows:   even, at least 2 (rows are taken in pairs; an odd last row is
 *         neither read nor written; below 2 writes nothing).
 * width:  a multiple of 4 in the two-frame pipeline; any even width of 2 or
 *         more is converted (an odd last column is neither read nor written;
 *         below 2 writes nothing).
 * Outputs must not overlap the inputs. Re-entrant, allocates nothing, writes
 * exactly the elements named above; nothing is checked.
 */
HDR_API void hdrColorConvertH2V2(uint16_t *luma, int16_t *chroma, const uint16_t *r,
                                 const uint16_t *g, const uint16_t *b, int32_t rows,
                                 int32_t width, uint32_t chromaOrder);

/* ---------------------------------------------------------------------------
 * x4 mask upsampler.
 * ------------------------------------------------------------------------- */

/**
 * Enlarges a quarter-resolution byte image four times in each direction by
 * truncating bilinear interpolation, in bands of four destination rows.
 * Source sample (j, k) stands for destination pixel (4j, 4k); pixel
 * (4j + p, 4k + q), p and q in 0..3, is
 *   ((4-p)(4-q) S(j,k) + p(4-q) S(j+1,k) + (4-p)q S(j,k+1) + pq S(j+1,k+1)) / 16
 * rounded down, with the last source column and row repeated past the edge:
 * the rightmost four columns blend only vertically, the bottom four rows only
 * horizontally, and the bottom-right 4 x 4 block repeats the last sample.
 *
 * Band walk: starting at startRow, every band row .. row + 3 with row below
 * both endRow and dstHeight - 4 is written from source rows row / 4 and
 * row / 4 + 1; the image's last band (rows dstHeight - 4 .. dstHeight - 1,
 * from the last source row alone) is written when the walk reaches it and
 * endRow lies beyond its first row by 2 or more. With bounds that are
 * multiples of 4 a call writes destination rows startRow ..
 * min(endRow, dstHeight) - 1 and nothing else; a startRow at or past
 * dstHeight writes nothing.
 *
 * src:       the source image, srcWidth x dstHeight / 4 bytes, pitch srcWidth,
 *            read only.
 * dst:       where destination row startRow is written; receives whole rows of
 *            dstWidth bytes, row after row (pitch dstWidth).
 * srcWidth:  source width and row pitch; must equal dstWidth / 4.
 * srcHeight: source height (dstHeight / 4); informational, not read.
 * dstWidth:  destination width and row pitch, a multiple of 4.
 * dstHeight: full destination height, a multiple of 4.
 * startRow:  first destination row to produce, a multiple of 4.
 * endRow:    row at which to stop, above startRow.
 * Returns 0. dst must not overlap src. Re-entrant, allocates nothing;
 * the preconditions are not checked.
 */
HDR_API uint32_t hdrUpsampleScale2d(const uint8_t *src, uint8_t *dst, uint32_t srcWidth,
                                    uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                                    uint32_t startRow, uint32_t endRow);
