// A caller's hdrDiagnostics as far as it reaches: its `size` may be that of
// an older, smaller struct, and nothing past it is read or written.
#ifndef TAVIRO_PLATFORM_DIAGNOSTICS_H_
#define TAVIRO_PLATFORM_DIAGNOSTICS_H_

#include <stddef.h>
#include <stdint.h>

#include "taviro_hdr_api.h"

namespace hdr {

// The field `member` of `d` when the caller's struct holds it whole, else null
// (and null for no struct at all).
template <class Field>
Field* DiagnosticsField(hdrDiagnostics* d, Field hdrDiagnostics::*member) {
  if (d == nullptr) return nullptr;
  Field* field = &(d->*member);
  const size_t end =
      static_cast<size_t>(reinterpret_cast<char*>(field) - reinterpret_cast<char*>(d)) +
      sizeof(Field);
  return d->size >= end ? field : nullptr;
}

// The caller's buffer named by `member` (null: not asked for, or beyond the
// caller's struct).
template <class T>
T* DiagnosticsBuffer(hdrDiagnostics* d, T* hdrDiagnostics::*member) {
  T** field = DiagnosticsField(d, member);
  return field != nullptr ? *field : nullptr;
}

// Adds `bit` to the caller's `written` word.
inline void MarkDiagnostics(hdrDiagnostics* d, uint32_t bit) {
  if (uint32_t* written = DiagnosticsField(d, &hdrDiagnostics::written)) *written |= bit;
}

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_DIAGNOSTICS_H_
