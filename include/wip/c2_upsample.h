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
