/* Declarations being built; merged into taviro_hdr.h when done. */

/* ---------------------------------------------------------------------------
 * Colour kernels: one luma row of an 8-bit YCbCr 4:2:0 frame and its chroma
 * to full-resolution colour. Chroma rows are interleaved byte pairs; which
 * byte of a pair is Cr is set by chromaOrder (0: Cr first, Cb second; any
 * other value: Cb first, Cr second). The upsamplers filter both bytes of a
 * pair alike and never look at chromaOrder.
 * All four are re-entrant, allocate nothing and write exactly the elements
 * named below. Outputs must not overlap inputs. Nothing is checked.
 * ------------------------------------------------------------------------- */

/**
 * Doubles one subsampled chroma row horizontally. With P the source pairs
 * (replicated at both ends), output pair n, for each byte of the pair:
 * n = 2k: (P[k-1] + 3 P[k] + 2) >> 2;  n = 2k+1: (3 P[k] + P[k+1] + 2) >> 2.
 *
 * src:   (width + 1) / 2 chroma pairs, read only.
 * dst:   receives exactly width pairs (2 * width bytes).
 * width: number of output pairs (the luma width), 1 or more; 0 or less
 *        writes nothing.
 */
HDR_API void hdrChromaUpsampleHori(const uint8_t *src, uint8_t *dst, int32_t width);

/**
 * Doubles a chroma row horizontally while blending it vertically with its
 * neighbour row (weights 3/4 near, 1/4 far): bilinear 2x upsampling with
 * weights 9/16, 3/16, 3/16, 1/16, ends replicated, rounding to nearest.
 * With A the near and B the far pairs, for each byte of a pair:
 * n = 2k:   (3 A[k-1] + 9 A[k] + B[k-1] + 3 B[k] + 8) >> 4;
 * n = 2k+1: (9 A[k] + 3 A[k+1] + 3 B[k] + B[k+1] + 8) >> 4.
 *
 * nearRow, farRow: (width + 1) / 2 chroma pairs each, read only.
 * dst:   receives exactly width pairs (2 * width bytes).
 * width: number of output pairs, 1 or more; 0 or less writes nothing.
 */
HDR_API void hdrChromaUpsample2d(const uint8_t *nearRow, const uint8_t *farRow, uint8_t *dst,
                                 int32_t width);

/**
 * Full-range BT.601 YCbCr to R, G, B (Q8 coefficients), each clamped to
 * 0..255 and stored as a 16-bit element:
 * R = (256 Y + 359 Cr - 45824) >> 8, G = (256 Y - 88 Cb - 183 Cr + 34816) >> 8,
 * B = (256 Y + 454 Cb - 57984) >> 8 (arithmetic shifts of 32-bit sums).
 *
 * luma:   width bytes.  chroma: width upsampled pairs (2 * width bytes).
 * r, g, b: receive exactly width elements each.
 * width:  precondition: a multiple of 4 and at least 16 (every width of 1 or
 *         more is converted correctly; 0 or less writes nothing).
 * chromaOrder: 0 Cr first, any other value Cb first.
 */
HDR_API void hdrYuvtorgb(const uint8_t *luma, const uint8_t *chroma, uint16_t *r, uint16_t *g,
                         uint16_t *b, int32_t width, uint32_t chromaOrder);

/** hdrYuvtorgb's G alone, with the same arithmetic and arguments. */
HDR_API void hdrYuvtog(const uint8_t *luma, const uint8_t *chroma, uint16_t *g, int32_t width,
                       uint32_t chromaOrder);

/* ---------------------------------------------------------------------------
 * Gamma kernels. Gamma tables are caller-owned arrays of 32-bit entries whose
 * low 16 bits are used: inverse-gamma tables have 256 entries (8-bit code to
 * linear level 0..1023), gamma tables 4096 entries (linear level 0..4095 to
 * 10-bit level 0..1023). All convert in place, allocate nothing and are
 * re-entrant; tables are only read.
 * ------------------------------------------------------------------------- */

/**
 * Highlight weight of a quarter-scaled linear level (0..256): 255 up to 185,
 * falling by 8.8 a step from 186 to 213, 0 from 214 on.
 */
HDR_API extern const uint8_t scalematrix[257];

/**
 * R, G, B rows to linear light through the three inverse-gamma tables.
 * mode 1: c = T[c]; mode 2: c = ((T[c] * ratio + 8) >> 4) & 4095 (the level
 * times ratio / 16, rounded); any other mode leaves the rows unchanged.
 *
 * r, g, b: count elements each, converted in place. Precondition: every
 *          element is an 8-bit code (0..255); larger values index past the
 *          tables.
 * invGammaR, invGammaG, invGammaB: 256 entries each.
 * count: pixels; 0 or less converts nothing.
 * ratio: exposure ratio in sixteenths (16: unchanged), used in mode 2.
 */
HDR_API void hdrInvGammaRGB(uint16_t *r, uint16_t *g, uint16_t *b, const uint32_t *invGammaR,
                            const uint32_t *invGammaG, const uint32_t *invGammaB, int32_t count,
                            int32_t mode, uint16_t ratio);

/**
 * G row to linear light: g = invGammaG[g] for count elements, in place.
 * Precondition: every element is 0..255. count 0 or less converts nothing.
 */
HDR_API void hdrInvGammaGreen(uint16_t *g, const uint32_t *invGammaG, int32_t count);

/**
 * G row to linear light in place, and one highlight weight per pixel:
 * weight[i] = scalematrix[(m + 2) >> 2], m the largest of the three linear
 * levels of pixel i (255 for m <= 741, 0 for m >= 854). A level above 1023
 * (a table entry out of range) weighs as 1023 does: 0.
 *
 * r, b: count elements, read only; g: count elements, converted in place.
 *       Precondition: every element is 0..255.
 * weight: receives count bytes.
 * count: pixels; 0 or less converts nothing.
 */
HDR_API void hdrInvGammaGreenScale(const uint16_t *r, uint16_t *g, const uint16_t *b,
                                   uint8_t *weight, const uint32_t *invGammaR,
                                   const uint32_t *invGammaG, const uint32_t *invGammaB,
                                   int32_t count);

/**
 * Truncating mean of 4 x 4 byte blocks: dst[j] = (sum of the 16 bytes in
 * columns 4j..4j+3 of the four rows) >> 4, for j = 0 .. width/4 - 1.
 *
 * src: four consecutive rows of width bytes each, read only.
 * dst: receives exactly width / 4 bytes.
 * width: a multiple of 4 (the last width % 4 columns are ignored otherwise).
 */
HDR_API void hdrDownsampleScale16(const uint8_t *src, uint8_t *dst, uint32_t width);

/**
 * Linear R, G, B planes back to gamma-encoded levels: c = gammaC[c] for
 * rows x width elements of each plane, in place (nothing when either is 0).
 * gammaR, gammaG, gammaB: 4096 entries each.
 * Precondition: every plane element is below 4096; larger values index past
 * the tables.
 */
HDR_API void hdrGammaConvert(const uint32_t *gammaR, const uint32_t *gammaG,
                             const uint32_t *gammaB, uint16_t *r, uint16_t *g, uint16_t *b,
                             uint32_t rows, uint32_t width);

/* ---------------------------------------------------------------------------
 * Frame converters: an 8-bit YCbCr 4:2:0 frame (luma rows of width bytes,
 * one interleaved chroma row of width bytes per two luma rows, both with row
 * pitch width) to 16-bit linear-light planes. Each luma row gets its chroma
 * by 2x upsampling (horizontal only for the first and the last row, else
 * blended with the nearest other chroma row), goes through hdrYuvtorgb or
 * hdrYuvtog and then through the inverse-gamma tables. Working memory is a
 * few rows, private to the call. Re-entrant; tables and inputs are only read.
 * Preconditions (not checked): width a multiple of 4 and at least 16; the
 * row count even and at least 2 (at least 4 for a whole frame); table
 * entries in their documented ranges for meaningful values (an entry out of
 * range never makes a converter read or write outside its buffers).
 * Outside them: an odd last row has no chroma row and is not converted; with
 * fewer than 2 rows or a width of 0 nothing is converted and the result is
 * HDR_SUCCESS.
 * ------------------------------------------------------------------------- */

/**
 * Converts a whole frame to its linear green plane and, for frame 1, builds
 * the quarter-resolution highlight mask.
 *
 * luma, chroma: the frame (height x width bytes, height / 2 chroma rows).
 * invGammaR, invGammaG, invGammaB: inverse-gamma tables, 256 entries each.
 * mask: (width/4 + 4) x (height/4 + 4) bytes, row pitch width/4 + 4; read
 *       and written only when frameIndex is 1 (may be null otherwise). Only
 *       the interior columns 2 .. width/4 + 1 of mask rows 2 .. 1 + ceil(height/4)
 *       are written: mask row 2 + r holds the truncating mean of the highlight
 *       weights (hdrInvGammaGreenScale) of luma rows 4r .. 4r+3; when height
 *       is 2 more than a multiple of 4 the last of these rows covers luma
 *       rows height-4 .. height-1. Every other mask byte keeps its content.
 * linearGreen: receives width x height elements, invGammaG of each pixel's
 *       8-bit green (0..1023 for tables in range); the same for any frameIndex.
 * height: even, at least 4.  width: a multiple of 4, at least 16.
 * frameIndex: 1 also builds the mask; any other value: green only.
 * chromaOrder: 0 Cr first, any other value Cb first.
 *
 * Returns HDR_SUCCESS, or HDR_NO_MEMORY when a working buffer cannot be
 * obtained: then one line "hdrTwoColorGammaInverseMaskH2V2: Memory allocation
 * failed" is logged and linearGreen and mask are left unchanged.
 */
HDR_API int32_t hdrTwoColorGammaInverseMaskH2V2(const uint8_t *luma, const uint8_t *chroma,
                                                const uint32_t *invGammaR,
                                                const uint32_t *invGammaG,
                                                const uint32_t *invGammaB, uint8_t *mask,
                                                uint16_t *linearGreen, uint32_t height,
                                                uint32_t width, uint32_t frameIndex,
                                                uint32_t chromaOrder);

/**
 * Converts a band of rows, taken as a complete image (its first and last
 * luma rows use its first and last chroma rows alone), to linear R, G, B.
 *
 * luma: the band's first luma row (rows x width bytes).
 * chroma: the band's first chroma row (rows / 2 chroma rows).
 * invGammaR, invGammaG, invGammaB: inverse-gamma tables, 256 entries each.
 * r, g, b: receive rows x width elements each: the linear levels (mode 1,
 *       0..1023) or the levels times ratio / 16, rounded, kept to 12 bits
 *       (mode 2, 0..4095); any other mode leaves the 8-bit codes of
 *       hdrYuvtorgb in them (see hdrInvGammaRGB).
 * rows: even, at least 2.  width: a multiple of 4, at least 16.
 * mode: 1 or 2.  ratio: exposure ratio in sixteenths (low 16 bits used),
 *       mode 2 only.  chromaOrder: 0 Cr first, any other value Cb first.
 *
 * Returns HDR_SUCCESS, or HDR_NO_MEMORY when a working buffer cannot be
 * obtained: then one line "hdrTwoColorGammaInverseH2V2: Memory allocation
 * failed" is logged and r, g, b are left unchanged.
 */
HDR_API int32_t hdrTwoColorGammaInverseH2V2(const uint8_t *luma, const uint8_t *chroma,
                                            const uint32_t *invGammaR, const uint32_t *invGammaG,
                                            const uint32_t *invGammaB, uint16_t *r, uint16_t *g,
                                            uint16_t *b, uint32_t rows, uint32_t width,
                                            int32_t mode, uint32_t ratio, uint32_t chromaOrder);
