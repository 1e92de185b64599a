// Fills the ten reserved words of a record with a pattern derived from
// `salt`, so that tests can show the library neither reads nor writes them.
#ifndef TAVIRO_TESTS_SUPPORT_RESERVED_WORDS_H_
#define TAVIRO_TESTS_SUPPORT_RESERVED_WORDS_H_

#include <cstdint>

#include "taviro_hdr.h"

namespace hdr {
namespace test {

inline void FillReservedWords(hdrParams* p, uint32_t salt) {
  p->reserved0 = 0xA5A50000u + salt;
  p->reserved1 = 0xDEADBEEFu ^ salt;
  p->reserved2 = 7 * salt + 1;
  p->reserved3 = ~salt;
  p->reserved4 = 0x01020304u;
  p->reserved5 = salt << 8;
  p->reserved6 = 0xFFFFFFFFu;
  p->reserved7 = 0x80000000u | salt;
  p->reserved8 = 12345u;
  p->reserved9 = salt * salt;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_RESERVED_WORDS_H_
