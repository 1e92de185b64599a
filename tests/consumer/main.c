/* A camera application's use of the installed library through the
 * integrator header alone. It builds as strict C99 and, through main_cxx.cc,
 * as strict C++17, links the shared, the static or (static dispatch) a fully
 * static library, and prints one line: the hashes of a tone-mapped frame and
 * a fused pair, which the test compares with the line of the in-tree
 * reference program (the record API on the same frames). The library must
 * print nothing of its own, whatever fails.
 *
 * It also defines, for itself, names that the record header declares: they
 * must neither clash with the library, shared or static, nor be written by
 * the integrator calls. */
#include <stdio.h>
#include <string.h>

#include <taviro_hdr_api.h>

#include "frames.h"

#ifdef __cplusplus
#define NONE nullptr
#else
#define NONE NULL
#endif

int td1 = 7;
long td2 = 8;
int curveNew = 10;
int epsilonFilterSmooth = 12;
static int tz = 9;
static double scalematrix = 11.0;

enum { kToneW = 96, kToneH = 64, kFuseW = 256, kFuseH = 192, kPad = 20 };

static uint8_t tone_luma[kToneW * kToneH], tone_chroma[kToneW * kToneH / 2];
static uint8_t tone_in_luma[kToneW * kToneH], tone_in_chroma[kToneW * kToneH / 2];
static uint8_t tone_out_luma[(kToneW + kPad) * kToneH];
static uint8_t tone_out_chroma[(kToneW + kPad) * kToneH / 2];
static uint8_t f1_luma[kFuseW * kFuseH], f1_chroma[kFuseW * kFuseH / 2];
static uint8_t f2_luma[kFuseW * kFuseH], f2_chroma[kFuseW * kFuseH / 2];
static uint8_t fuse_out_luma[(kFuseW + kPad) * kFuseH];
static uint8_t fuse_out_chroma[(kFuseW + kPad) * kFuseH / 2];

static int Fail(const char* what) {
  fprintf(stderr, "consumer: %s (%s)\n", what, hdrLastError());
  return 1;
}

static uint32_t FrameHash(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                          size_t chroma_stride, uint32_t w, uint32_t h) {
  return HashRows(chroma, chroma_stride, h / 2, w, HashRows(luma, luma_stride, h, w, 2166136261u));
}

int main(void) {
  hdrFrame frame, out, fused1, fused2;
  hdrConstFrame source, const1, const2;
  hdrOptions options;
  uint32_t tone_hash, fuse_hash, ratio = 0, ratio_to = 0;
  char version[32];

  /* Tone mapping in place, default options; then from a const source into a
   * padded destination: the same bytes, the source untouched. */
  FillFrame(tone_luma, kToneW, tone_chroma, kToneW, kToneW, kToneH, 0);
  FillFrame(tone_in_luma, kToneW, tone_in_chroma, kToneW, kToneW, kToneH, 0);
  memset(&frame, 0, sizeof(frame));
  frame.luma = tone_luma;
  frame.chroma = tone_chroma;
  frame.width = kToneW;
  frame.height = kToneH;
  frame.layout = HDR_LAYOUT_NV21;
  if (hdrToneMapFrame(&frame, NONE) != HDR_STATUS_OK) return Fail("hdrToneMapFrame");
  tone_hash = FrameHash(tone_luma, kToneW, tone_chroma, kToneW, kToneW, kToneH);

  memset(&source, 0, sizeof(source));
  source.luma = tone_in_luma;
  source.chroma = tone_in_chroma;
  source.width = kToneW;
  source.height = kToneH;
  source.layout = HDR_LAYOUT_NV21;
  out = frame;
  out.luma = tone_out_luma;
  out.chroma = tone_out_chroma;
  out.lumaStride = kToneW + kPad;
  out.chromaStride = kToneW + kPad;
  hdrOptionsInit(&options);
  options.threads = 1;
  if (hdrToneMapFrameTo(&source, &out, &options) != HDR_STATUS_OK) return Fail("hdrToneMapFrameTo");
  if (FrameHash(tone_out_luma, kToneW + kPad, tone_out_chroma, kToneW + kPad, kToneW, kToneH) !=
      tone_hash) {
    return Fail("hdrToneMapFrameTo differs from hdrToneMapFrame");
  }
  FillFrame(tone_luma, kToneW, tone_chroma, kToneW, kToneW, kToneH, 0);
  if (memcmp(tone_luma, tone_in_luma, sizeof(tone_luma)) != 0 ||
      memcmp(tone_chroma, tone_in_chroma, sizeof(tone_chroma)) != 0) {
    return Fail("the const source was written");
  }

  /* Fusion with no options at all (sRGB, the default search), in place;
   * then from const frames into a padded destination on one thread. */
  FillFrame(f1_luma, kFuseW, f1_chroma, kFuseW, kFuseW, kFuseH, 0);
  FillFrame(f2_luma, kFuseW, f2_chroma, kFuseW, kFuseW, kFuseH, 1);
  memset(&fused1, 0, sizeof(fused1));
  fused1.luma = f1_luma;
  fused1.chroma = f1_chroma;
  fused1.width = kFuseW;
  fused1.height = kFuseH;
  fused1.layout = HDR_LAYOUT_NV21;
  fused2 = fused1;
  fused2.luma = f2_luma;
  fused2.chroma = f2_chroma;
  if (hdrFuseFrames(&fused1, &fused2, NONE, &ratio) != HDR_STATUS_OK) return Fail("hdrFuseFrames");
  fuse_hash = FrameHash(f1_luma, kFuseW, f1_chroma, kFuseW, kFuseW, kFuseH);

  FillFrame(f1_luma, kFuseW, f1_chroma, kFuseW, kFuseW, kFuseH, 0);
  memset(&const1, 0, sizeof(const1));
  const1.luma = f1_luma;
  const1.chroma = f1_chroma;
  const1.width = kFuseW;
  const1.height = kFuseH;
  const1.layout = HDR_LAYOUT_NV21;
  const2 = const1;
  const2.luma = f2_luma;
  const2.chroma = f2_chroma;
  out = fused1;
  out.luma = fuse_out_luma;
  out.chroma = fuse_out_chroma;
  out.lumaStride = kFuseW + kPad;
  out.chromaStride = kFuseW + kPad;
  if (hdrFuseFramesTo(&const1, &const2, &out, &options, &ratio_to) != HDR_STATUS_OK) {
    return Fail("hdrFuseFramesTo");
  }
  if (ratio_to != ratio || FrameHash(fuse_out_luma, kFuseW + kPad, fuse_out_chroma, kFuseW + kPad,
                                     kFuseW, kFuseH) != fuse_hash) {
    return Fail("hdrFuseFramesTo differs from hdrFuseFrames");
  }

  /* A refusal: its reason in code, nothing printed. */
  frame.width = 63;
  if (hdrToneMapFrame(&frame, NONE) != HDR_STATUS_BAD_ARGUMENT) return Fail("width 63 taken");
  if (strstr(hdrLastError(), "width 63") == NONE) return Fail("no reason for width 63");

  snprintf(version, sizeof(version), "%d.%d.%d", TAVIRO_HDR_VERSION_MAJOR, TAVIRO_HDR_VERSION_MINOR,
           TAVIRO_HDR_VERSION_PATCH);
  if (hdrVersion() != TAVIRO_HDR_VERSION_NUMBER || strcmp(hdrVersionString(), version) != 0) {
    return Fail("the library's version is not the header's");
  }
  if (hdrSimdTarget()[0] == '\0') return Fail("no SIMD target name");
  if (td1 != 7 || td2 != 8 || tz != 9 || curveNew != 10 || epsilonFilterSmooth != 12 ||
      scalematrix != 11.0) {
    return Fail("the application's own variables were written");
  }
  printf("tone map %08x fusion %08x ratio %u\n", tone_hash, fuse_hash, ratio);
  return 0;
}
