#include <algorithm>
#include <cstring>

#include "tools/cli.h"
#include "tools/pipelines.h"

namespace tool {

namespace {

// Rows of frame 2 the fusion keeps around each block: its ring margin.
uint32_t FusionMargin(uint32_t height, uint32_t divisor) {
  return ((height / (divisor / 9)) + 24) & ~15u;
}

// First row of the lower fusion stripe: half the frame, rounded to 16 rows.
uint32_t LowerStripeStart(uint32_t height) { return (height / 2 + 16) & ~15u; }

bool DivisorFits(uint32_t width, uint32_t height, uint32_t divisor) {
  // The grid's outer cells must hold at least 16 rows and columns.
  const uint32_t rowPitch = (height + 7) >> 3, colPitch = (width + 7) >> 3;
  if (rowPitch < 16 || colPitch < 16 || height < 6 * rowPitch + 16 || width < 6 * colPitch + 16) {
    return false;
  }
  return divisor >= 9 && height / divisor <= width / 4 && width / divisor <= height / 4 &&
         FusionMargin(height, divisor) <= height - LowerStripeStart(height);
}

// The tone map's column runs hold widths up to 29104, its block grid
// heights up to 30832.
constexpr uint32_t kFuseMaxWidth = 29104, kFuseMaxHeight = 30832;

}  // namespace

uint32_t DefaultDivisor(uint32_t width, uint32_t height) {
  // A larger divisor only narrows the search, so the first that fits is the
  // widest search the frame allows; at 9 x height the margin is its minimum.
  for (uint32_t d = kDefaultDivisor; d <= 9 * height + 9; ++d) {
    if (DivisorFits(width, height, d)) return d;
  }
  return 0;
}

bool CheckFuseGeometry(uint32_t width, uint32_t height, uint32_t divisor, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width < kFuseMinSize || height < kFuseMinSize) {
    *error = size + " is too small: fusion needs at least " + std::to_string(kFuseMinSize) + "x" +
             std::to_string(kFuseMinSize);
    return false;
  }
  if (width > kFuseMaxWidth || height > kFuseMaxHeight) {
    *error = size + " is too large: fusion takes at most " + std::to_string(kFuseMaxWidth) + "x" +
             std::to_string(kFuseMaxHeight);
    return false;
  }
  if (!DivisorFits(width, height, divisor)) {
    uint32_t smallest = 9;
    while (smallest <= 9 * height + 9 && !DivisorFits(width, height, smallest)) ++smallest;
    *error = "--mv-divisor " + std::to_string(divisor) + " does not fit " + size +
             ": use at least " + std::to_string(smallest);
    return false;
  }
  return true;
}

void FillTwoFrameParams(Frame* frame1, Frame* frame2, const FuseSettings& settings,
                        hdrParams* params) {
  std::memset(params, 0, sizeof(*params));
  params->frame1Luma = frame1->luma.data();
  params->frame1Chroma = frame1->pairs.data();
  params->frame2Luma = frame2->luma.data();
  params->frame2Chroma = frame2->pairs.data();
  params->width = frame1->width;
  params->height = frame1->height;
  params->ratioMode = settings.autoRatio ? 1 : 0;
  params->lumaRatio = settings.autoRatio ? 0 : settings.ratio;
  params->mvRangeDivisor =
      settings.divisor != 0 ? settings.divisor : DefaultDivisor(frame1->width, frame1->height);
  settings.gamma.Attach(params);
  params->chromaOrder = frame1->cbFirst ? 1 : 0;
}

bool Fuse(Frame* frame1, Frame* frame2, const FuseSettings& settings, uint32_t* ratio,
          std::string* error) {
  const hdrFrame f1 = ApiFrame(frame1), f2 = ApiFrame(frame2);
  hdrOptions options;
  hdrOptionsInit(&options);
  AttachLog(&options);
  options.ratio = settings.autoRatio ? 0 : settings.ratio;
  // 0 lets the library pick its default search, which is DefaultDivisor's.
  options.searchDivisor = settings.divisor;
  for (size_t c = 0; c < 3; ++c) {
    options.inverseGamma[c] = settings.gamma.inverse[c].data();
    options.gamma[c] = settings.gamma.gamma[c].data();
  }
  const hdrStatus status = hdrFuseFrames(&f1, &f2, &options, ratio);
  if (status != HDR_STATUS_OK) {
    *error = std::string("hdrFuseFrames failed: ") + hdrStatusString(status);
    return false;
  }
  return true;
}

bool InspectFuse(const Frame& frame1, const Frame& frame2, const FuseSettings& settings,
                 FuseStages* stages, std::string* error) {
  Frame f1 = frame1, f2 = frame2;
  hdrParams p;
  FillTwoFrameParams(&f1, &f2, settings, &p);
  const uint32_t w = p.width, h = p.height, w4 = w / 4, h4 = h / 4;
  auto failed = [&](const char* stage, int32_t rc) {
    *error = std::string(stage) + " failed (" + std::to_string(rc) + ")";
    return false;
  };

  // Both frames to linear green; frame 1 also gives the bordered mask.
  std::vector<uint16_t> linear1(size_t{w} * h), linear2(size_t{w} * h);
  const size_t bordered = size_t{w4 + 4} * (h4 + 4);
  std::vector<uint8_t> mask(bordered, 0), marker(bordered, 0);
  int32_t rc = hdrTwoColorGammaInverseMaskH2V2(p.frame1Luma, p.frame1Chroma, p.invGammaR, p.invGammaG,
                                               p.invGammaB, mask.data(), linear1.data(), h, w, 1,
                                               p.chromaOrder);
  if (rc != HDR_SUCCESS) return failed("hdrTwoColorGammaInverseMaskH2V2", rc);
  rc = hdrTwoColorGammaInverseMaskH2V2(p.frame2Luma, p.frame2Chroma, p.invGammaR, p.invGammaG,
                                       p.invGammaB, nullptr, linear2.data(), h, w, 2, p.chromaOrder);
  if (rc != HDR_SUCCESS) return failed("hdrTwoColorGammaInverseMaskH2V2", rc);
  p.frame1Linear = linear1.data();
  p.frame2Linear = linear2.data();

  if (p.ratioMode == 1 || p.lumaRatio == 0) {
    uint32_t ratio = 0;
    hdrTwoFrameGetRatio(&p, &ratio);
    p.lumaRatio = ratio;
  }
  stages->ratio = p.lumaRatio;

  // Projections into two sets whose arrays lie one after another, as the
  // correlation's last windows read a little into the next array.
  std::vector<uint32_t> columns1(size_t{8} * w, 0), rows1(size_t{8} * h, 0);
  std::vector<uint32_t> columns2(size_t{8} * w, 0), rows2(size_t{8} * h, 0);
  hdrProjectionSet set1, set2;
  for (uint32_t k = 0; k < 8; ++k) {
    set1.bandColumnSums[k] = columns1.data() + size_t{k} * w;
    set1.stripeRowSums[k] = rows1.data() + size_t{k} * h;
    set2.bandColumnSums[k] = columns2.data() + size_t{k} * w;
    set2.stripeRowSums[k] = rows2.data() + size_t{k} * h;
  }
  hdrTwoFrameProjections(&p, &set1, 1);
  hdrTwoFrameProjections(&p, &set2, 2);

  // The mask before the fill is the bordered image's interior.
  stages->maskBeforeFill.resize(size_t{w4} * h4);
  for (uint32_t r = 0; r < h4; ++r) {
    std::memcpy(&stages->maskBeforeFill[size_t{r} * w4], &mask[size_t{r + 2} * (w4 + 4) + 2], w4);
  }
  // A ring of 255 around the interior seeds the reconstruction from the edge.
  for (uint8_t* image : {mask.data(), marker.data()}) {
    for (uint32_t c = 1; c <= w4 + 2; ++c) {
      image[size_t{1} * (w4 + 4) + c] = 255;
      image[size_t{h4 + 2} * (w4 + 4) + c] = 255;
    }
    for (uint32_t r = 1; r <= h4 + 2; ++r) {
      image[size_t{r} * (w4 + 4) + 1] = 255;
      image[size_t{r} * (w4 + 4) + w4 + 2] = 255;
    }
  }
  rc = hdrReconstruct(mask.data(), marker.data(), h4, w4);
  if (rc != HDR_SUCCESS) return failed("hdrReconstruct", rc);
  stages->maskAfterFill.assign(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(size_t{w4} * h4));

  // Seven overlapping windows of a quarter of the frame, half a window
  // apart, per band and per stripe; each direction's range comes from the
  // other dimension.
  const uint32_t lx = w4, sx = (lx + 1) / 2, ly = h4, sy = (ly + 1) / 2;
  const uint32_t rangeY = h / p.mvRangeDivisor, rangeX = w / p.mvRangeDivisor;
  uint32_t correlation = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t b = 0; b < 7; ++b) {
      correlation |= hdrTwoFrameCorrelation(set1.bandColumnSums[b] + k * sx, set2.bandColumnSums[b] + k * sx,
                                            lx, rangeY, &stages->rawGrid.horizontal[7 * b + k]);
    }
    for (uint32_t b = 0; b < 7; ++b) {
      correlation |= hdrTwoFrameCorrelation(set1.stripeRowSums[b] + k * sy, set2.stripeRowSums[b] + k * sy,
                                            ly, rangeX, &stages->rawGrid.vertical[7 * k + b]);
    }
  }
  if (correlation != 0) return failed("hdrTwoFrameCorrelation", static_cast<int32_t>(correlation));
  hdrTwoFrameCorrectMotionVector(&stages->rawGrid, &stages->correctedGrid);

  // Fusion in the call's two stripes, into the linear buffers.
  p.mask = mask.data();
  p.marker = nullptr;
  p.motionVectors = stages->correctedGrid.vertical;
  const uint32_t s0 = LowerStripeStart(h);
  hdrParams upper = p, lower = p;
  upper.stripeStart = 0;
  upper.stripeRows = s0;
  lower.stripeStart = s0;
  lower.stripeRows = h - s0;
  if ((rc = hdrTwoFrameMotionCorrection(&upper)) != HDR_SUCCESS ||
      (rc = hdrTwoFrameMotionCorrection(&lower)) != HDR_SUCCESS) {
    return failed("hdrTwoFrameMotionCorrection", rc);
  }
  stages->fusedLuma = linear1;
  stages->fusedChroma.assign(linear2.begin(), linear2.begin() + static_cast<std::ptrdiff_t>(size_t{w} * (h / 2)));

  // Block histograms of the fused luma, in the tone map's two row stripes,
  // then one tone curve per block and the smoothing across blocks.
  std::vector<uint32_t> raw(64 * 1024, 0), scratchA(1024), scratchB(1024), limit(1024);
  const uint32_t bh = (h + 7) >> 3, split = std::min(4 * bh, h);
  hdrTwoFrameHistogram(linear1.data(), raw.data(), h, w, 0, split);
  if (split < h) hdrTwoFrameHistogram(linear1.data(), raw.data(), h, w, split, h);
  for (uint32_t i = 0; i < 1024; ++i) {
    limit[i] = i < 512 ? ((curveNewTwoFrame[i >> 2] * 24) >> 4) + 1024 : 1024;
  }
  for (uint32_t b = 0; b < 64; ++b) {
    uint32_t* block = &raw[b * 1024];
    for (int pass = 0; pass < 4; ++pass) hdrTonemapIntraFilterHistogram(block, scratchA.data());
    hdrTonemapHistogramNorm(block);
    hdrTonemapContrastControl(block, scratchA.data(), scratchB.data(), limit.data());
  }
  std::vector<uint32_t>& curves = stages->curves;
  curves.assign(64 * 1024, 0);
  auto a = [&](uint32_t r, uint32_t c) { return &raw[(8 * r + c) * 1024]; };
  auto out = [&](uint32_t r, uint32_t c) { return &curves[(8 * r + c) * 1024]; };
  for (uint32_t r : {0u, 7u}) {
    for (uint32_t c : {0u, 7u}) std::memcpy(out(r, c), a(r, c), 1024 * sizeof(uint32_t));
  }
  for (uint32_t k = 1; k <= 6; ++k) {
    hdrAverageHistogramThreeBlocks(a(0, k - 1), a(0, k), a(0, k + 1), out(0, k));
    hdrAverageHistogramThreeBlocks(a(7, k - 1), a(7, k), a(7, k + 1), out(7, k));
    hdrAverageHistogramThreeBlocks(a(k - 1, 0), a(k, 0), a(k + 1, 0), out(k, 0));
    hdrAverageHistogramThreeBlocks(a(k - 1, 7), a(k, 7), a(k + 1, 7), out(k, 7));
  }
  for (uint32_t r = 1; r <= 6; ++r) {
    for (uint32_t c = 1; c <= 6; ++c) {
      hdrAverageHistogramFiveBlocks(a(r, c), a(r - 1, c), a(r + 1, c), a(r, c - 1), a(r, c + 1), out(r, c));
    }
  }

  // The remapping of the whole frame through those curves.
  Frame& result = stages->output;
  result = frame1;
  hdrParams q = p;
  q.frame2Luma = reinterpret_cast<uint8_t*>(linear1.data());
  q.frame2Chroma = reinterpret_cast<uint8_t*>(linear2.data());
  q.frame1Luma = result.luma.data();
  q.frame1Chroma = result.pairs.data();
  q.histograms = curves.data();
  q.stripeStart = 0;
  q.stripeEnd = h;
  rc = hdrTwoFrameEqualize(&q);
  if (rc != HDR_SUCCESS) return failed("hdrTwoFrameEqualize", rc);
  return true;
}

}  // namespace tool
