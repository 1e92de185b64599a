// One list of output digests for every CPU: both pipelines (and the fusion's
// robust mode, through the integrator API) on a fixed set of generated inputs (the smallest frames
// each accepts up to 1920 x 1080, every chroma format, both chroma orders, black, saturated, flat,
// noisy and scene-like content), each output hashed and compared with the checked-in list
// tests/hdr/digest_list.inc, on every SIMD target this build has. Inputs and gamma tables are made
// with integer arithmetic only (not with the floating-point scene of scene_pair.h), so that they
// are the same bytes on every machine.
//
// The list was generated once, and must never be regenerated to make a
// failing run pass (a failure means some CPU computes differently):
//   build/tests/hdr_digest_conformance_test --gtest_also_run_disabled_tests
//     --gtest_filter='*PrintDigestList' | sed -n 's/^digest //p' > tests/hdr/digest_list.inc
// (one command line). The robust mode's entries came later and were appended
// from the same command's lines starting {"Robust/.
// It prints only when every SIMD target of the build gives the same digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
#include "tests/support/scene_pair.h"
#include "tests/support/simd_targets.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

void DropLine(int, const char*, const char*, void*) {}
const bool kQuietLog = (hdrSetLogCallback(&DropLine, nullptr), true);

struct ListedDigest {
  const char* name;
  uint64_t digest;
};
const ListedDigest kListedDigests[] = {
#include "tests/hdr/digest_list.inc"
};

// 64-bit FNV-1a.
class Digest {
 public:
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ull;
  }
  void Add(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Add(b, 4);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

uint32_t Isqrt(uint64_t v) {
  uint64_t r = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return static_cast<uint32_t>(r);
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

// Power-2 gamma: inverse[c] = round(1023 (c / 255)^2), gamma[l] =
// round(1023 sqrt(l / 4095)), both in integers.
const test::GammaTables& IntegerTables() {
  static const test::GammaTables* t = [] {
    test::GammaTables* tables = new test::GammaTables;
    for (uint32_t c = 0; c < 256; ++c) tables->inverse.push_back((c * c * 1023 + 32512) / 65025);
    for (uint64_t l = 0; l < 4096; ++l) {
      tables->gamma.push_back((Isqrt(4 * l * 1023 * 1023 / 4095) + 1) / 2);
    }
    return tables;
  }();
  return *t;
}

// The code whose power-2 level is nearest below a linear level (0..1023).
uint8_t Encode(uint32_t linear) {
  const uint32_t code = Isqrt(uint64_t{linear > 1023 ? 1023 : linear} * 65025 / 1023);
  return static_cast<uint8_t>(code > 255 ? 255 : code);
}

enum class Content { kBlack, kSaturated, kFlat, kNoisy, kScene };
const char* const kContentNames[] = {"Black", "Saturated", "Flat", "Noisy", "Scene"};

struct DigestCase {
  std::string name;
  bool two_frame;
  uint32_t width, height;
  uint32_t format;  // single frame: chromaFormat; two frames: chromaOrder
  Content content;
  uint32_t divisor = 0;  // two frames
  uint32_t ratio = 0;    // two frames: 0 estimated, else given with ratioMode 0
  bool robust = false;   // two frames through hdrFuseFrames with HDR_MOTION_ROBUST
};

void FillNoise(std::vector<uint8_t>* v, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 1;
  for (uint8_t& b : *v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<uint8_t>(s >> 24);
  }
}

uint64_t RunSingleFrame(const DigestCase& c) {
  test::Frame f;
  if (c.content == Content::kScene) {
    f = test::SyntheticScene(c.width, c.height, c.format, 5);
  } else {
    f.luma.assign(size_t{c.width} * c.height, 0);
    f.chroma.assign(test::ChromaBytes(c.format, c.width, c.height), 128);
    switch (c.content) {
      case Content::kSaturated:
        std::fill(f.luma.begin(), f.luma.end(), 255);
        for (size_t i = 0; i < f.chroma.size(); ++i) f.chroma[i] = (i & 1) ? 0 : 255;
        break;
      case Content::kFlat:
        std::fill(f.luma.begin(), f.luma.end(), 100);
        for (size_t i = 0; i < f.chroma.size(); ++i) f.chroma[i] = (i & 1) ? 120 : 140;
        break;
      case Content::kNoisy:
        FillNoise(&f.luma, c.width + c.height);
        FillNoise(&f.chroma, c.width * c.height + 7);
        break;
      default: break;
    }
  }
  uint8_t no_chroma = 0;  // a one-row 4:2:0 frame has no chroma byte
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = f.luma.data();
  p.frame1Chroma = f.chroma.empty() ? &no_chroma : f.chroma.data();
  p.width = c.width;
  p.height = c.height;
  p.chromaFormat = c.format;
  int32_t result = 12345;
  hdrSingleFrameCore(&p, &result);
  Digest d;
  d.Add(static_cast<uint32_t>(result));
  d.Add(f.luma.data(), f.luma.size());
  d.Add(f.chroma.data(), f.chroma.size());
  return d.value();
}

// Linear light of the scene at (x, y), frame-1 white = 1023: a dim room of
// textured blocks and a window far above white with a dark bar across it.
uint32_t SceneLevel(int32_t x, int32_t y, int32_t w, int32_t h) {
  const uint32_t noise = Hash(static_cast<uint32_t>(x + 64), static_cast<uint32_t>(y + 64), 3);
  if (x >= w * 11 / 20 && x < w * 9 / 10 && y >= h / 10 && y < h * 9 / 20) {
    if (std::abs(y - h * 11 / 40) < 3) return 60 + noise % 21;
    return static_cast<uint32_t>(1800 + 600 * (y - h / 10) / (h * 7 / 20)) + noise % 101;
  }
  const int32_t level = 40 + 300 * x / w + 150 * y / h + ((x / 13 + y / 17) % 4) * 30;
  return static_cast<uint32_t>(level) + noise % 41;
}

// One exposure of the scene moved by (dx, dy) and `darker` / 16 times
// darker: luma by Encode, chroma pairs (in `order`) tinted by region.
void Expose(const DigestCase& c, int32_t dx, int32_t dy, uint32_t darker,
            std::vector<uint8_t>* luma, std::vector<uint8_t>* chroma) {
  const int32_t w = static_cast<int32_t>(c.width), h = static_cast<int32_t>(c.height);
  luma->resize(size_t{c.width} * c.height);
  chroma->resize(size_t{c.width} * (c.height / 2));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      (*luma)[size_t(y) * c.width + size_t(x)] =
          Encode(SceneLevel(x - dx, y - dy, w, h) * 16 / darker);
    }
  }
  for (int32_t y = 0; y + 1 < h; y += 2) {
    for (int32_t x = 0; x + 1 < w; x += 2) {
      const bool window = SceneLevel(x - dx, y - dy, w, h) > 1500;
      const uint32_t jitter =
          Hash(static_cast<uint32_t>(x - dx + 64), static_cast<uint32_t>(y - dy + 64), 9) % 7;
      const uint8_t cr = static_cast<uint8_t>(window ? 118 : 137 + jitter);
      const uint8_t cb = static_cast<uint8_t>(window ? 150 : 122 - jitter);
      uint8_t* pair = chroma->data() + size_t(y / 2) * c.width + size_t(x);
      pair[0] = c.format == 0 ? cr : cb;
      pair[1] = c.format == 0 ? cb : cr;
    }
  }
}

// The robust mode, which only the integrator API offers: its output, the
// ratio it used and the grid and confidences it reports.
uint64_t RunRobust(const DigestCase& c, test::ScenePair* pair) {
  const test::GammaTables& t = IntegerTables();
  const uint32_t layout = c.format == 0 ? HDR_LAYOUT_NV21 : HDR_LAYOUT_NV12;
  const hdrFrame f1{pair->luma1.data(), pair->chroma1.data(), 0, 0, c.width, c.height, layout};
  const hdrFrame f2{pair->luma2.data(), pair->chroma2.data(), 0, 0, c.width, c.height, layout};
  hdrOptions o;
  hdrOptionsInit(&o);
  o.ratio = c.ratio;
  o.searchDivisor = c.divisor;
  for (int i = 0; i < 3; ++i) {
    o.inverseGamma[i] = t.inverse.data();
    o.gamma[i] = t.gamma.data();
  }
  o.motion = HDR_MOTION_ROBUST;
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  o.diagnostics = &d;
  uint32_t ratio = 0;
  const hdrStatus status = hdrFuseFrames(&f1, &f2, &o, &ratio);
  Digest digest;
  digest.Add(static_cast<uint32_t>(status));
  digest.Add(ratio);
  digest.Add(pair->luma1.data(), pair->luma1.size());
  digest.Add(pair->chroma1.data(), pair->chroma1.size());
  if (status == HDR_STATUS_OK) {
    for (int i = 0; i < 49; ++i) {
      digest.Add(static_cast<uint32_t>(d.motionVertical[i]));
      digest.Add(static_cast<uint32_t>(d.motionHorizontal[i]));
    }
    digest.Add(d.motionConfidenceVertical, 49);
    digest.Add(d.motionConfidenceHorizontal, 49);
    digest.Add(static_cast<uint32_t>(d.motionGlobalVertical));
    digest.Add(static_cast<uint32_t>(d.motionGlobalHorizontal));
  }
  return digest.value();
}

uint64_t RunTwoFrame(const DigestCase& c) {
  test::ScenePair pair;
  pair.width = c.width;
  pair.height = c.height;
  const size_t pixels = size_t{c.width} * c.height, chroma_bytes = size_t{c.width} * (c.height / 2);
  pair.luma1.assign(pixels, 0);
  pair.luma2.assign(pixels, 0);
  pair.chroma1.assign(chroma_bytes, 128);
  pair.chroma2.assign(chroma_bytes, 128);
  switch (c.content) {
    case Content::kBlack: break;
    case Content::kSaturated:
      std::fill(pair.luma1.begin(), pair.luma1.end(), 255);
      std::fill(pair.luma2.begin(), pair.luma2.end(), 255);
      break;
    case Content::kFlat:  // a tinted grey, so that the chroma order matters
      std::fill(pair.luma1.begin(), pair.luma1.end(), 180);
      std::fill(pair.luma2.begin(), pair.luma2.end(), 120);
      for (size_t i = 0; i < chroma_bytes; ++i) {
        pair.chroma1[i] = (i & 1) ? 112 : 141;
        pair.chroma2[i] = (i & 1) ? 119 : 135;
      }
      break;
    case Content::kNoisy:
      FillNoise(&pair.luma1, 1);
      FillNoise(&pair.chroma1, 2);
      FillNoise(&pair.luma2, 3);
      FillNoise(&pair.chroma2, 4);
      break;
    case Content::kScene:
      Expose(c, 0, 0, 16, &pair.luma1, &pair.chroma1);
      Expose(c, 3, -2, 40, &pair.luma2, &pair.chroma2);
      break;
  }
  if (c.robust) return RunRobust(c, &pair);
  hdrParams p = test::TwoFrameRecord(pair, IntegerTables(), c.divisor, c.format);
  p.ratioMode = c.ratio == 0 ? 1 : 0;
  p.lumaRatio = c.ratio;
  int32_t result = 12345;
  hdrTwoFrameCore(&p, &result);
  Digest d;
  d.Add(static_cast<uint32_t>(result));
  d.Add(p.lumaRatio);
  d.Add(pair.luma1.data(), pair.luma1.size());
  d.Add(pair.chroma1.data(), pair.chroma1.size());
  return d.value();
}

uint64_t DigestOf(const DigestCase& c) { return c.two_frame ? RunTwoFrame(c) : RunSingleFrame(c); }

std::string SizeName(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::vector<DigestCase> Cases() {
  std::vector<DigestCase> cases;
  const char* const kFormats[] = {"H2V2", "H2V1", "H1V2", "H1V1"};
  struct Size {
    uint32_t w, h;
  };
  // The smallest frame, odd heights (a last row without a pair), stripes
  // split at an odd row.
  for (const Size s : {Size{2, 1}, Size{6, 5}, Size{98, 37}, Size{320, 241}}) {
    for (uint32_t format = 0; format < 4; ++format) {
      for (int k = 0; k < 5; ++k) {
        cases.push_back(
            {"Single/" + SizeName(s.w, s.h) + "/" + kFormats[format] + "/" + kContentNames[k],
             false, s.w, s.h, format, static_cast<Content>(k)});
      }
    }
  }
  for (uint32_t format = 0; format < 4; ++format) {
    cases.push_back({std::string("Single/1920x1080/") + kFormats[format] + "/Scene", false, 1920,
                     1080, format, Content::kScene});
  }
  const char* const kOrders[] = {"CrFirst", "CbFirst"};
  // The smallest frame the fusion takes, and odd correlation windows (81 and
  // 61 values).
  for (const Size s : {Size{124, 124}, Size{324, 244}}) {
    for (uint32_t order = 0; order < 2; ++order) {
      for (int k = 0; k < 5; ++k) {
        cases.push_back(
            {"Two/" + SizeName(s.w, s.h) + "/" + kOrders[order] + "/" + kContentNames[k], true, s.w,
             s.h, order, static_cast<Content>(k), 36});
      }
      cases.push_back({"Two/" + SizeName(s.w, s.h) + "/" + kOrders[order] + "/SceneRatio40", true,
                       s.w, s.h, order, Content::kScene, 36, 40});
    }
  }
  for (const Size s : {Size{640, 480}, Size{1920, 1080}}) {
    for (uint32_t order = 0; order < 2; ++order) {
      cases.push_back({"Two/" + SizeName(s.w, s.h) + "/" + kOrders[order] + "/Scene", true, s.w,
                       s.h, order, Content::kScene, 40});
    }
  }
  // The robust mode on the same two-frame cases, under names of its own.
  const size_t plain = cases.size();
  for (size_t i = 0; i < plain; ++i) {
    if (!cases[i].two_frame) continue;
    DigestCase c = cases[i];
    c.name = "Robust/" + c.name.substr(4);
    c.robust = true;
    cases.push_back(c);
  }
  return cases;
}

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIx64, v);
  return text;
}

TEST(DigestConformanceTest, EveryOutputMatchesTheCheckedInListOnEveryTarget) {
  const std::vector<DigestCase> cases = Cases();
  std::map<std::string, uint64_t> listed;
  for (const ListedDigest& d : kListedDigests) {
    EXPECT_TRUE(listed.emplace(d.name, d.digest).second) << "listed twice: " << d.name;
  }
  ASSERT_EQ(listed.size(), cases.size()) << "the list and the cases differ";
  for (const DigestCase& c : cases) ASSERT_EQ(listed.count(c.name), 1u) << "not listed: " << c.name;
  test::ForEachSimdTarget([&] {
    for (const DigestCase& c : cases) EXPECT_EQ(Hex(DigestOf(c)), Hex(listed[c.name])) << c.name;
  });
}

// The generator of the list (see the top of this file).
TEST(DigestConformanceTest, DISABLED_PrintDigestList) {
  const std::vector<DigestCase> cases = Cases();
  std::vector<uint64_t> first;
  test::ForEachSimdTarget([&] {
    std::vector<uint64_t> digests;
    for (const DigestCase& c : cases) digests.push_back(DigestOf(c));
    if (first.empty()) first = digests;
    ASSERT_TRUE(digests == first) << "the targets disagree: no list printed";
  });
  if (HasFailure()) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    printf("digest {\"%s\", %sull},\n", cases[i].name.c_str(), Hex(first[i]).c_str());
  }
}

}  // namespace
}  // namespace hdr
