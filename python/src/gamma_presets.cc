/*
 * Translates a preset name into the library's curve value and has hdrGammaPreset fill both tables,
 * leaving them untouched for unknown names.
 */
#include "gamma_presets.h"

#include "taviro_hdr_api.h"

namespace hdrpy {

bool GammaPreset(const std::string& name, uint32_t* inverse, uint32_t* forward) {
  uint32_t curve = 0;
  if (name == "srgb") {
    curve = HDR_GAMMA_SRGB;
  } else if (name == "power2.2") {
    curve = HDR_GAMMA_POWER_2_2;
  } else {
    return false;
  }
  return hdrGammaPreset(curve, inverse, forward) == HDR_STATUS_OK;
}

}  // namespace hdrpy
