/* An application that runs both pipelines and prints a digest of their
 * output. Built with APP_DEFINES_LIBRARY_NAMES it also defines, for its own
 * use, names that the library exports: two tables the pipelines read and two
 * stages they run. Linked against either library, both builds must print the
 * same digest: the library keeps using its own tables and stages. */
#include <stdio.h>
#include <string.h>

#include <taviro_hdr.h>

#if defined(APP_DEFINES_LIBRARY_NAMES)
/* Values no pipeline could work with: a library that read these, or ran these
 * stages, would change its output. */
const uint32_t curveNew[128] = {0xFFFFFFFFu};
const uint8_t scalematrix[257] = {0};

int32_t hdrSingleFrameEqualize(hdrParams* params) {
  (void)params;
  return 77;
}

void hdrTwoFrameCombine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
                        const uint16_t* src0, const uint16_t* src1, const uint16_t* src2,
                        int32_t count) {
  (void)weights, (void)src0, (void)src1, (void)src2;
  if (count > 0)
    memset(dst0, 0, (size_t)count * 2), memset(dst1, 0, (size_t)count * 2),
        memset(dst2, 0, (size_t)count * 2);
}
#endif

enum { kWidth = 128, kHeight = 128 };

static uint32_t digest = 2166136261u; /* FNV-1a over everything printed */

static void Mix(const uint8_t* bytes, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) digest = (digest ^ bytes[i]) * 16777619u;
}

static void Fill(uint8_t* luma, uint8_t* chroma, unsigned seed) {
  unsigned i;
  for (i = 0; i < kWidth * kHeight; ++i) {
    const unsigned x = i % kWidth, y = i / kWidth;
    luma[i] = (uint8_t)((x * 2 + y + seed * 37 + ((x * y) >> 5)) & 0xFF);
  }
  for (i = 0; i < kWidth * (kHeight / 2); ++i) chroma[i] = (uint8_t)(96 + (i * 7 + seed) % 64);
}

int main(void) {
  static uint8_t luma1[kWidth * kHeight], chroma1[kWidth * (kHeight / 2)];
  static uint8_t luma2[kWidth * kHeight], chroma2[kWidth * (kHeight / 2)];
  static uint32_t inverse[256], forward[4096];
  hdrParams params;
  int32_t result = 12345;
  unsigned i;

#if defined(APP_DEFINES_LIBRARY_NAMES)
  /* The application's own names are the ones it sees. */
  if (hdrSingleFrameEqualize(NULL) != 77 || curveNew[0] != 0xFFFFFFFFu) {
    fprintf(stderr, "the application's own definitions were not linked\n");
    return 1;
  }
#endif

  Fill(luma1, chroma1, 1);
  memset(&params, 0, sizeof(params));
  params.frame1Luma = luma1;
  params.frame1Chroma = chroma1;
  params.width = kWidth;
  params.height = kHeight;
  params.chromaFormat = 0;
  hdrSingleFrameCore(&params, &result);
  printf("single frame: result %d\n", (int)result);
  Mix((const uint8_t*)&result, sizeof(result));
  Mix(luma1, sizeof(luma1));
  Mix(chroma1, sizeof(chroma1));

  for (i = 0; i < 256; ++i) inverse[i] = (i * 1023 + 127) / 255;
  for (i = 0; i < 4096; ++i) forward[i] = i / 4;
  Fill(luma1, chroma1, 2);
  Fill(luma2, chroma2, 3);
  for (i = 0; i < kWidth * kHeight; ++i) luma2[i] = (uint8_t)(luma2[i] / 2);
  memset(&params, 0, sizeof(params));
  params.frame1Luma = luma1;
  params.frame1Chroma = chroma1;
  params.frame2Luma = luma2;
  params.frame2Chroma = chroma2;
  params.width = kWidth;
  params.height = kHeight;
  params.ratioMode = 1;
  params.mvRangeDivisor = 40;
  params.invGammaR = params.invGammaG = params.invGammaB = inverse;
  params.gammaR = params.gammaG = params.gammaB = forward;
  hdrTwoFrameCore(&params, &result);
  printf("two frames: result %d, ratio %u\n", (int)result, (unsigned)params.lumaRatio);
  Mix((const uint8_t*)&result, sizeof(result));
  Mix((const uint8_t*)&params.lumaRatio, sizeof(params.lumaRatio));
  Mix(luma1, sizeof(luma1));
  Mix(chroma1, sizeof(chroma1));

  printf("digest %08x\n", (unsigned)digest);
  return 0;
}
