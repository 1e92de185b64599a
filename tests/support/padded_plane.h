// A caller's plane held in a vector: rows of `row_bytes` bytes with `pad`
// bytes after each and one guard byte after the last row, padding and guard
// filled with kPaddingByte, so that a test can compare the whole buffer and
// see a write outside the rows.
#ifndef TAVIRO_TESTS_SUPPORT_PADDED_PLANE_H_
#define TAVIRO_TESTS_SUPPORT_PADDED_PLANE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hdr {
namespace test {

constexpr uint8_t kPaddingByte = 0x5A;

struct PaddedPlane {
  std::vector<uint8_t> bytes;
  size_t stride = 0, rows = 0, row_bytes = 0;

  // The rows copied from `packed`; null: the rows hold the padding byte too.
  PaddedPlane(const uint8_t* packed, size_t n_rows, size_t n_row_bytes, size_t pad)
      : stride(n_row_bytes + pad), rows(n_rows), row_bytes(n_row_bytes) {
    bytes.assign(rows * stride + 1, kPaddingByte);
    for (size_t r = 0; r < rows; ++r) {
      if (packed != nullptr) memcpy(&bytes[r * stride], packed + r * row_bytes, row_bytes);
    }
  }
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> out(rows * row_bytes);
    for (size_t r = 0; r < rows; ++r) memcpy(&out[r * row_bytes], &bytes[r * stride], row_bytes);
    return out;
  }
  // The bytes after every row and the guard still hold the padding byte.
  bool PaddingIntact() const {
    for (size_t r = 0; r < rows; ++r) {
      for (size_t i = row_bytes; i < stride; ++i) {
        if (bytes[r * stride + i] != kPaddingByte) return false;
      }
    }
    return bytes.back() == kPaddingByte;
  }
  // 0 (packed) when there is no padding, as a caller would pass it.
  size_t StrideArgument() const { return stride == row_bytes ? 0 : stride; }
};

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_PADDED_PLANE_H_
