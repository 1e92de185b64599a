// Sizes of the library's gamma tables, as the binding hands them over.
#ifndef TAVIRO_HDR_PYTHON_GAMMA_TABLES_H_
#define TAVIRO_HDR_PYTHON_GAMMA_TABLES_H_

namespace hdrpy {

constexpr int kInverseEntries = 256;   // 8-bit code to linear 0..1023
constexpr int kForwardEntries = 4096;  // linear 0..4095 to 10-bit 0..1023

}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_GAMMA_TABLES_H_
