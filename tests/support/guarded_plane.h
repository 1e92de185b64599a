// A caller's plane as an application lays it out: rows of `row_bytes` bytes
// `stride` apart, with guard bytes before the first row and after the last.
// The padding and the guards hold a pattern that differs from byte to byte,
// so that a stray write, or a row copied one place off, shows.
//
// The fenced form puts every row at the end of a page of its own and leaves
// the next page inaccessible: reading even one byte past a row faults, and
// the padding before each row is checked like the guards.
#ifndef TAVIRO_TESTS_SUPPORT_GUARDED_PLANE_H_
#define TAVIRO_TESTS_SUPPORT_GUARDED_PLANE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hdr {
namespace test {

inline uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0xA5u ^ (i * 29u) ^ (i >> 8)); }

class GuardedPlane {
 public:
  static constexpr size_t kGuard = 64;

  // `pad` bytes after each row; fenced: rows at page ends, pad ignored.
  GuardedPlane(const uint8_t* packed, size_t rows, size_t row_bytes, size_t pad,
               bool fenced = false)
      : rows_(rows), row_bytes_(row_bytes), fenced_(fenced) {
    if (fenced_) {
      page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      stride_ = 2 * page_;
      // One page of rows' bytes and one inaccessible page per row, and a
      // last one so that a plane of no rows still has an address.
      span_ = (2 * rows_ + 1) * page_;
      void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
      if (base_ == nullptr) return;
      for (size_t i = 0; i < span_; ++i) base_[i] = GuardByte(i);
      for (size_t r = 0; r < rows_; ++r) mprotect(base_ + (2 * r + 1) * page_, page_, PROT_NONE);
      first_ = rows_ == 0 ? base_ : base_ + page_ - row_bytes_;
    } else {
      stride_ = row_bytes_ + pad;
      span_ = kGuard + (rows_ == 0 ? 0 : (rows_ - 1) * stride_ + row_bytes_) + kGuard;
      owned_.resize(span_);
      for (size_t i = 0; i < span_; ++i) owned_[i] = GuardByte(i);
      base_ = owned_.data();
      first_ = base_ + kGuard;
    }
    for (size_t r = 0; r < rows_; ++r) memcpy(Row(r), packed + r * row_bytes_, row_bytes_);
  }
  ~GuardedPlane() {
    if (fenced_ && base_ != nullptr) munmap(base_, span_);
  }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* data() const { return first_; }
  size_t stride() const { return stride_; }
  // 0 (packed) when there is no padding, as a caller passes it.
  size_t StrideArgument() const { return stride_ == row_bytes_ ? 0 : stride_; }
  uint8_t* Row(size_t r) const { return first_ + r * stride_; }

  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> out(rows_ * row_bytes_);
    for (size_t r = 0; r < rows_; ++r) memcpy(&out[r * row_bytes_], Row(r), row_bytes_);
    return out;
  }

  // Every byte that is not a row's still holds its pattern; `where` gets the
  // offset of the first one that does not.
  bool OnlyRowsWritten(size_t* where = nullptr) const {
    const size_t first = static_cast<size_t>(first_ - base_);
    for (size_t i = 0; i < span_; ++i) {
      if (fenced_ && (i / page_) % 2 == 1) continue;  // inaccessible
      bool in_row = false;
      if (i >= first && rows_ != 0) {
        const size_t off = i - first;
        in_row = off / stride_ < rows_ && off % stride_ < row_bytes_;
      }
      if (!in_row && base_[i] != GuardByte(i)) {
        if (where != nullptr) *where = i;
        return false;
      }
    }
    return true;
  }

 private:
  size_t rows_, row_bytes_;
  bool fenced_;
  size_t page_ = 0, stride_ = 0, span_ = 0;
  std::vector<uint8_t> owned_;
  uint8_t* base_ = nullptr;
  uint8_t* first_ = nullptr;
};

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_GUARDED_PLANE_H_
