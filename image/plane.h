// Typed views of image planes: where a plane's rows are, how far apart they
// lie and how many elements of each row belong to the image. Every stage
// takes its planes as views, so a caller's padded rows are walked where they
// are and a 16-bit plane never travels as bytes. Views own nothing.
#ifndef TAVIRO_IMAGE_PLANE_H_
#define TAVIRO_IMAGE_PLANE_H_

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

namespace hdr {

template <class T>
struct PlaneView {
  T* data = nullptr;
  size_t stride = 0;    // elements from the start of one row to the next
  uint32_t width = 0;   // elements of a row that belong to the image
  uint32_t height = 0;  // rows

  T* Row(size_t y) const { return data + y * stride; }

  // The same rows, read only.
  template <class U = T, class = std::enable_if_t<!std::is_const<U>::value>>
  operator PlaneView<const U>() const {
    return PlaneView<const U>{data, stride, width, height};
  }
};

using Plane8 = PlaneView<uint8_t>;
using ConstPlane8 = PlaneView<const uint8_t>;
using Plane16 = PlaneView<uint16_t>;
using ConstPlane16 = PlaneView<const uint16_t>;
using PlaneS16 = PlaneView<int16_t>;
using ConstPlaneS16 = PlaneView<const int16_t>;

// Rows of `width` elements back to back.
template <class T>
constexpr PlaneView<T> PackedPlane(T* data, uint32_t width, uint32_t height) {
  return PlaneView<T>{data, width, width, height};
}

}  // namespace hdr

#endif  // TAVIRO_IMAGE_PLANE_H_
