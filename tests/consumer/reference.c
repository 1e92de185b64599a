/* The consumers' reference, built in the tree against the record API: the
 * same frames through hdrSingleFrameCore and hdrTwoFrameCore (sRGB tables,
 * the integrator API's default search divisor, the ratio estimated), the
 * same line printed. The consumers must print exactly this line. */
#include <stdio.h>
#include <string.h>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

#include "frames.h"

enum { kToneW = 96, kToneH = 64, kFuseW = 256, kFuseH = 192 };

static uint8_t tone_luma[kToneW * kToneH], tone_chroma[kToneW * kToneH / 2];
static uint8_t f1_luma[kFuseW * kFuseH], f1_chroma[kFuseW * kFuseH / 2];
static uint8_t f2_luma[kFuseW * kFuseH], f2_chroma[kFuseW * kFuseH / 2];
static uint32_t inverse[256], gamma[4096];

/* The record API logs its profiling lines: not part of the line compared. */
static void Drop(int priority, const char* tag, const char* message, void* user) {
  (void)priority;
  (void)tag;
  (void)message;
  (void)user;
}

int main(void) {
  hdrParams p;
  int32_t result = -1;
  uint32_t divisor = 0, tone_hash, fuse_hash;

  hdrSetLogCallback(Drop, NULL);
  FillFrame(tone_luma, kToneW, tone_chroma, kToneW, kToneW, kToneH, 0);
  memset(&p, 0, sizeof(p));
  p.frame1Luma = tone_luma;
  p.frame1Chroma = tone_chroma;
  p.width = kToneW;
  p.height = kToneH;
  p.chromaFormat = 0;
  hdrSingleFrameCore(&p, &result);
  if (result != HDR_SUCCESS) return 1;
  tone_hash = HashRows(tone_chroma, kToneW, kToneH / 2, kToneW,
                       HashRows(tone_luma, kToneW, kToneH, kToneW, 2166136261u));

  FillFrame(f1_luma, kFuseW, f1_chroma, kFuseW, kFuseW, kFuseH, 0);
  FillFrame(f2_luma, kFuseW, f2_chroma, kFuseW, kFuseW, kFuseH, 1);
  if (hdrGammaPreset(HDR_GAMMA_SRGB, inverse, gamma) != HDR_STATUS_OK ||
      hdrSearchDivisorRange(kFuseW, kFuseH, NULL, &divisor) != HDR_STATUS_OK) {
    return 1;
  }
  memset(&p, 0, sizeof(p));
  p.frame1Luma = f1_luma;
  p.frame1Chroma = f1_chroma;
  p.frame2Luma = f2_luma;
  p.frame2Chroma = f2_chroma;
  p.width = kFuseW;
  p.height = kFuseH;
  p.ratioMode = 1;
  p.mvRangeDivisor = divisor;
  p.invGammaR = p.invGammaG = p.invGammaB = inverse;
  p.gammaR = p.gammaG = p.gammaB = gamma;
  p.chromaOrder = 0; /* NV21 */
  hdrTwoFrameCore(&p, &result);
  if (result != HDR_SUCCESS) return 1;
  fuse_hash = HashRows(f1_chroma, kFuseW, kFuseH / 2, kFuseW,
                       HashRows(f1_luma, kFuseW, kFuseH, kFuseW, 2166136261u));
  printf("tone map %08x fusion %08x ratio %u\n", tone_hash, fuse_hash, p.lumaRatio);
  return 0;
}
