# The core module: checked arrays in, the library's results out. The package's
# functions (taviro_hdr) resolve names, numbers and defaults before calling these.
from typing import Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str
layouts: Dict[str, int]
gamma_curves: Dict[str, int]
motion_modes: Dict[str, int]
ratio_sources: Dict[int, str]

def tone_map(luma: object, chroma: object, layout: int, inplace: bool, out_luma: object,
             out_chroma: object, threads: int) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
def fuse(luma1: object, chroma1: object, luma2: object, chroma2: object, ratio: int,
         divisor: int, inverse: npt.NDArray[np.uint32], forward: npt.NDArray[np.uint32],
         layout: int, diagnostics: bool, fused_planes: bool, threads: int, motion: int,
         out_luma: object,
         out_chroma: object) -> tuple: ...
def yuv_to_rgb(luma: object, chroma: object, layout: int, out: object) -> npt.NDArray[np.uint8]: ...
def rgb_to_yuv(rgb: object, layout: int, out_luma: object,
               out_chroma: object) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
def gamma_preset(curve: int) -> Tuple[npt.NDArray[np.uint32], npt.NDArray[np.uint32]]: ...
def search_divisor_range(width: int, height: int) -> Optional[Tuple[int, int]]: ...
def plane_bytes(layout: int, width: int, height: int) -> Tuple[int, int, int]: ...
