/* The integrator header compiles as C on its own and its calls link from C.
 * The file also takes, for itself, names that the record header declares
 * (the profiling clock, a table, a stage): the integrator header must leave
 * them free. */
#include "taviro_hdr_api.h"

static int tz = 3;
static long td1[2] = {1, 2};
static const char* curveNew = "mine";
static int epsilonFilterSmooth(int x) { return x + 1; }

int ApiHeaderWorksInC(void);

int ApiHeaderWorksInC(void) {
  hdrOptions options;
  size_t luma = 0, chroma = 0;
  hdrOptionsInit(&options);
  if (options.size != sizeof(hdrOptions) || options.threads != 2) return 0;
  if (options.logPriority != 0) return 0;
  if (hdrPlaneBytes(HDR_LAYOUT_NV21, 8, 4, &luma, &chroma, NULL, NULL) != HDR_STATUS_OK) return 0;
  if (tz != 3 || td1[1] != 2 || curveNew[0] != 'm' || epsilonFilterSmooth(1) != 2) return 0;
  return luma == 32 && chroma == 16 && hdrVersion() == TAVIRO_HDR_VERSION_NUMBER;
}
