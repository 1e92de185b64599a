// Vector lookups of 16-bit entries in a 256-entry table by 8-bit codes, for
// the targets that have a fast form: AVX-512 (four two-table word permutes
// per 32 codes, chosen by the code's top two bits) and arm64 (TBL / TBX on
// the table's two byte planes, 64 bytes a step). Other targets gather.
// Included by kernel .cc files inside their HWY_NAMESPACE.
#if defined(HDR_WORD_LOOKUP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HDR_WORD_LOOKUP_INL_H_
#undef HDR_WORD_LOOKUP_INL_H_
#else
#define HDR_WORD_LOOKUP_INL_H_
#endif

#include <hwy/highway.h>

// Which form this target has, set anew for each target.
#undef HDR_WORD_LOOKUP_PERMUTES
#undef HDR_WORD_LOOKUP_BYTE_PLANES

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define HDR_WORD_LOOKUP_PERMUTES 1
// A 256-entry table of words in eight registers.
struct WordTable {
  __m512i part[8];
  explicit WordTable(const uint16_t* table) {
    for (int k = 0; k < 8; ++k) part[k] = _mm512_loadu_si512(table + 32 * k);
  }
  // 32 codes 0..255 at once: the low six bits pick within each 64-entry
  // pair of registers, bits 6 and 7 pick the pair.
  HWY_INLINE __m512i Look(__m512i codes) const {
    const __m512i q0 = _mm512_permutex2var_epi16(part[0], codes, part[1]);
    const __m512i q1 = _mm512_permutex2var_epi16(part[2], codes, part[3]);
    const __m512i q2 = _mm512_permutex2var_epi16(part[4], codes, part[5]);
    const __m512i q3 = _mm512_permutex2var_epi16(part[6], codes, part[7]);
    const __mmask32 bit6 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(64));
    const __mmask32 bit7 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(128));
    const __m512i low = _mm512_mask_blend_epi16(bit6, q0, q1);
    const __m512i high = _mm512_mask_blend_epi16(bit6, q2, q3);
    return _mm512_mask_blend_epi16(bit7, low, high);
  }
};
#elif HWY_TARGET == HWY_NEON && HWY_ARCH_ARM_A64
#define HDR_WORD_LOOKUP_BYTE_PLANES 1
// A 256-entry table as its low and high byte planes, each in four 64-byte
// parts: TBL gives 0 outside its part, TBX keeps what is there, and a code
// minus 64 k wraps out of range for every part but its own.
struct BytePlanes {
  uint8x16x4_t low[4], high[4];
  BytePlanes(const uint8_t* low_plane, const uint8_t* high_plane) {
    for (int k = 0; k < 4; ++k) {
      low[k] = vld1q_u8_x4(low_plane + 64 * k);
      high[k] = vld1q_u8_x4(high_plane + 64 * k);
    }
  }
  static HWY_INLINE uint8x8_t Plane(const uint8x16x4_t (&p)[4], uint8x8_t i) {
    uint8x8_t v = vqtbl4_u8(p[0], i);
    v = vqtbx4_u8(v, p[1], vsub_u8(i, vdup_n_u8(64)));
    v = vqtbx4_u8(v, p[2], vsub_u8(i, vdup_n_u8(128)));
    return vqtbx4_u8(v, p[3], vsub_u8(i, vdup_n_u8(192)));
  }
  // 8 codes 0..255.
  HWY_INLINE uint16x8_t Look(uint16x8_t codes) const {
    const uint8x8_t i = vmovn_u16(codes);
    return vorrq_u16(vmovl_u8(Plane(low, i)), vshlq_n_u16(vmovl_u8(Plane(high, i)), 8));
  }
};
#endif

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#endif  // HDR_WORD_LOOKUP_INL_H_ toggle
