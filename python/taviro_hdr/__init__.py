"""taviro_hdr: high-dynamic-range still images from 8-bit YCbCr frames in numpy.

A binding of libtaviro_hdr_lib. Frames are uint8 numpy arrays: a luma plane
(height, width) and its interleaved chroma pairs, as camera stacks hold them
(NV21 / NV12 for 4:2:0). Every function checks its arrays, releases the GIL
while the library runs, and turns the library's failures into exceptions:
ValueError (bad arrays, or a record the library rejects, with the library's
own message), MemoryError, RuntimeError.

Functions:
  tone_map       single-frame local tone mapping (420, 422, 440, 444)
  fuse           two-exposure fusion with its diagnostics
  rgb_to_yuv420  RGB to YCbCr 4:2:0 with the library's BT.601 arithmetic
  yuv420_to_rgb  YCbCr 4:2:0 to RGB with the library's upsampling
  gamma_preset   the gamma tables of the presets "srgb" and "power2.2"
"""

from ._taviro_hdr import *  # noqa: F401,F403
from ._taviro_hdr import __version__  # noqa: F401

__all__ = [name for name in dir() if not name.startswith("_")]
