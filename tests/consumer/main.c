/* A tiny C caller of the installed library: it must compile as C against the
 * installed headers, link, and run real calls: a single-frame tone map of a
 * small 4:2:0 frame, a rejected record, and the same frame through the
 * integrator API with padded rows. */
#include <stdio.h>
#include <string.h>

#include <taviro_hdr.h>
#include <taviro_hdr_api.h>

enum { kWidth = 64, kHeight = 48 };

int main(void) {
  static uint8_t luma[kWidth * kHeight];
  static uint8_t chroma[kWidth * (kHeight / 2)];
  hdrParams params;
  int32_t result = 12345;
  int changed = 0;
  int i;

  for (i = 0; i < kWidth * kHeight; ++i) luma[i] = (uint8_t)(20 + (i % kWidth) + (i / kWidth));
  memset(chroma, 128, sizeof(chroma));
  memset(&params, 0, sizeof(params));
  params.frame1Luma = luma;
  params.frame1Chroma = chroma;
  params.width = kWidth;
  params.height = kHeight;
  params.chromaFormat = 0;

  hdrSingleFrameCore(&params, &result);
  if (result != HDR_SUCCESS) {
    fprintf(stderr, "hdrSingleFrameCore gave %d\n", (int)result);
    return 1;
  }
  for (i = 0; i < kWidth * kHeight; ++i) changed += luma[i] != (uint8_t)(20 + (i % kWidth) + (i / kWidth));
  if (changed == 0 || params.histograms != NULL) {
    fprintf(stderr, "the frame was not tone-mapped\n");
    return 1;
  }

  params.width = kWidth - 1; /* odd: rejected */
  hdrSingleFrameCore(&params, &result);
  if (result != HDR_FAILURE) return 1;

  {
    /* Rows padded to 80 bytes; the result must equal the record call's. */
    static uint8_t padded_luma[80 * kHeight], padded_chroma[80 * (kHeight / 2)];
    hdrFrame frame;
    hdrOptions options;
    hdrStatus status;
    for (i = 0; i < kWidth * kHeight; ++i) {
      padded_luma[(i / kWidth) * 80 + i % kWidth] = (uint8_t)(20 + (i % kWidth) + (i / kWidth));
    }
    memset(padded_chroma, 128, sizeof(padded_chroma));
    frame.luma = padded_luma;
    frame.chroma = padded_chroma;
    frame.lumaStride = 80;
    frame.chromaStride = 80;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.layout = HDR_LAYOUT_NV21;
    hdrOptionsInit(&options);
    options.threads = 1;
    status = hdrToneMapFrame(&frame, &options);
    if (status != HDR_STATUS_OK) {
      fprintf(stderr, "hdrToneMapFrame: %s\n", hdrStatusString(status));
      return 1;
    }
    for (i = 0; i < kWidth * kHeight; ++i) {
      if (padded_luma[(i / kWidth) * 80 + i % kWidth] != luma[i]) {
        fprintf(stderr, "hdrToneMapFrame differs from hdrSingleFrameCore\n");
        return 1;
      }
    }
    if (hdrVersion() != TAVIRO_HDR_VERSION_NUMBER) return 1;
  }

  printf("taviro-hdr %d.%d.%d: %d of %d luma samples remapped\n", TAVIRO_HDR_VERSION_MAJOR,
         TAVIRO_HDR_VERSION_MINOR, TAVIRO_HDR_VERSION_PATCH, changed, kWidth * kHeight);
  return 0;
}
