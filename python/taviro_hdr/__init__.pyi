from typing import Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

U8 = npt.NDArray[np.uint8]
U32 = npt.NDArray[np.uint32]
I32 = npt.NDArray[np.int32]
Layout = Literal["420", "422", "440", "444"]
ChromaOrder = Literal["nv21", "nv12"]
GammaName = Literal["srgb", "power2.2"]
GammaTables = Tuple[npt.NDArray[np.integer], npt.NDArray[np.integer]]

__version__: str
LAYOUTS: Tuple[str, ...]
GAMMA_PRESETS: Tuple[str, ...]

def tone_map(
    luma: U8, chroma: U8, layout: Layout = "420", *, inplace: bool = False
) -> Tuple[U8, U8]:
    """Single-frame tone mapping (hdrSingleFrameCore); returns (luma, chroma)."""

def rgb_to_yuv420(rgb: U8, chroma_order: ChromaOrder = "nv21") -> Tuple[U8, U8]:
    """RGB (height, width, 3) to (luma, chroma) 4:2:0, full-range BT.601."""

def yuv420_to_rgb(luma: U8, chroma: U8, chroma_order: ChromaOrder = "nv21") -> U8:
    """(luma, chroma) 4:2:0 to RGB (height, width, 3), full-range BT.601."""

def gamma_preset(name: GammaName = "srgb") -> Tuple[U32, U32]:
    """(inverse (256,), forward (4096,)) uint32 gamma tables of a preset."""

class FuseResult:
    """What fuse returns: the fused frame and what the library saw on the way."""

    luma: U8
    """Fused, tone-mapped luma (height, width)."""
    chroma: U8
    """Its chroma, the same shape and byte order as frame 1's."""
    ratio: int
    """Exposure ratio of frame 1 to frame 2 in sixteenths (16: equal) that was used."""
    ratio_estimated: bool
    """True when the library estimated the ratio, False when it was given."""
    ratio_source: Optional[str]
    """'given', 'estimated', 'limited' (held at 63/16) or 'no estimate' (no usable block)."""
    motion_raw: Optional[I32]
    """(2, 7, 7): [0] vertical, [1] horizontal displacements in pixels, as measured."""
    motion_corrected: Optional[I32]
    """(2, 7, 7): the grid after the plane fits, which the fusion used."""
    mask: Optional[U8]
    """(height // 4, width // 4): highlight mask of frame 1 before the fill."""
    filled_mask: Optional[U8]
    """(height // 4, width // 4): the mask after the reconstruction, as blended."""
    fused_luma: Optional[npt.NDArray[np.uint16]]
    """(height, width): fused 10-bit luma before the tone map (fused_planes=True)."""
    fused_chroma: Optional[npt.NDArray[np.int16]]
    """(height // 2, width // 2, 2): fused signed chroma pairs before the tone map."""
    log: Tuple[str, ...]
    """The library's log lines of the call (profiling lines included)."""
    def __iter__(self) -> Iterator[U8]:
        """Unpacks as (luma, chroma)."""

def fuse(
    frame1: Tuple[U8, U8],
    frame2: Tuple[U8, U8],
    ratio: Optional[int] = None,
    mv_divisor: Optional[int] = None,
    gamma: Union[GammaName, GammaTables] = "srgb",
    chroma_order: ChromaOrder = "nv21",
    *,
    diagnostics: bool = True,
    fused_planes: bool = False,
    motion: Literal["grid", "robust"] = "grid",
) -> FuseResult:
    """Two-frame fusion (hdrTwoFrameCore) of two 4:2:0 exposures; frame 1 is the reference."""
