// The conversion's table lookups in vector lanes: 8-bit codes to linear
// levels through the caller's inverse-gamma tables, and the highlight weight
// of the largest level of a pixel. The tables are copied once per frame into
// the forms the targets look up fastest (16-bit entries for permutes, byte
// planes for table instructions).
#ifndef TAVIRO_HDRCOLORGAMMA_LEVEL_LOOKUP_H_
#define TAVIRO_HDRCOLORGAMMA_LEVEL_LOOKUP_H_

#include <stdint.h>

namespace hdr {

// The low 16 bits of each entry (a level) of the three 256-entry tables.
struct LevelTables {
  alignas(64) uint16_t level[3][256];
  alignas(64) uint8_t low[3][256];   // low byte of each level
  alignas(64) uint8_t high[3][256];  // high byte of each level
};
void BuildLevelTables(const uint32_t* inv_gamma_r, const uint32_t* inv_gamma_g,
                      const uint32_t* inv_gamma_b, LevelTables* t);

// As InvGammaGreenScale for codes 0..255 (what the YCbCr conversion gives):
// g[i] becomes the green level of code g[i], weight[i] the highlight weight
// of the largest of the pixel's three levels.
void LevelsAndWeights(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                      const LevelTables& t, int32_t count);
// As InvGammaGreen for codes 0..255.
void GreenLevels(uint16_t* g, const LevelTables& t, int32_t count);

namespace ref {
// The per-pixel lookups and HighlightWeight, one pixel at a time.
void LevelsAndWeights(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                      const LevelTables& t, int32_t count);
void GreenLevels(uint16_t* g, const LevelTables& t, int32_t count);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_LEVEL_LOOKUP_H_
