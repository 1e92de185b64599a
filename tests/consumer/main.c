/* A tiny C caller of the installed library: it must compile as C against the
 * installed header, link, and run real calls: a single-frame tone map of a
 * small 4:2:0 frame, and a rejected record. */
#include <stdio.h>
#include <string.h>

#include <taviro_hdr.h>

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

  printf("taviro-hdr %d.%d.%d: %d of %d luma samples remapped\n", TAVIRO_HDR_VERSION_MAJOR,
         TAVIRO_HDR_VERSION_MINOR, TAVIRO_HDR_VERSION_PATCH, changed, kWidth * kHeight);
  return 0;
}
