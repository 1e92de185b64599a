/* The integrator header compiles as C and its calls link from C. */
#include "taviro_hdr_api.h"

int ApiHeaderWorksInC(void);

int ApiHeaderWorksInC(void) {
  hdrOptions options;
  size_t luma = 0, chroma = 0;
  hdrOptionsInit(&options);
  if (options.size != sizeof(hdrOptions) || options.threads != 2) return 0;
  if (hdrPlaneBytes(HDR_LAYOUT_NV21, 8, 4, &luma, &chroma, NULL, NULL) != HDR_STATUS_OK) return 0;
  return luma == 32 && chroma == 16 && hdrVersion() == TAVIRO_HDR_VERSION_NUMBER;
}
