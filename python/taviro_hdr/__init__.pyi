from typing import Iterator, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_U8 = npt.NDArray[np.uint8]
_U16 = npt.NDArray[np.uint16]
_I16 = npt.NDArray[np.int16]
_U32 = npt.NDArray[np.uint32]
_I32 = npt.NDArray[np.int32]
_Subsampling = Literal["420", "422", "440", "444", 420, 422, 440, 444]
# Layout names are taken in any case ("NV21" too); these are the spellings
# the type checker knows.
_LayoutName = Literal["nv21", "nv12", "nv61", "nv16", "sp440_crcb", "sp440_cbcr", "nv42", "nv24"]
_Layout = Union[_Subsampling, _LayoutName, str, int]
_ChromaOrder = Union[Literal["nv21", "nv12", "crcb", "cbcr"], str]
_GammaName = Union[Literal["srgb", "power2.2"], str]
_GammaTables = Tuple[npt.ArrayLike, npt.ArrayLike]
_Frame = Tuple[_U8, _U8]
_Number = Union[float, int, np.integer, np.floating]
_Integer = Union[int, np.integer]
_Threads = Optional[Literal[1, 2]]

__version__: str
LAYOUTS: Tuple[str, ...]
LAYOUT_NAMES: Tuple[str, ...]
GAMMA_PRESETS: Tuple[str, ...]

__all__ = [
    "FuseResult", "GAMMA_PRESETS", "LAYOUTS", "LAYOUT_NAMES", "__version__", "fuse",
    "gamma_preset", "rgb_to_yuv", "rgb_to_yuv420", "search_divisor_range", "split_frame",
    "tone_map", "yuv420_to_rgb", "yuv_to_rgb",
]

def tone_map(
    luma: _U8,
    chroma: _U8,
    layout: _Layout = "420",
    *,
    inplace: bool = False,
    out: Optional[_Frame] = None,
    threads: _Threads = None,
) -> Tuple[_U8, _U8]:
    """Single-frame tone mapping (hdrSingleFrameCore); returns (luma, chroma)."""

class FuseResult:
    """What fuse returns: the fused frame and what the library saw on the way.
    Unpacks as (luma, chroma); read-only; picklable."""

    def __init__(
        self,
        luma: _U8,
        chroma: _U8,
        ratio: float,
        ratio_source: str,
        motion_raw: Optional[_I32] = None,
        motion_corrected: Optional[_I32] = None,
        mask: Optional[_U8] = None,
        filled_mask: Optional[_U8] = None,
        fused_luma: Optional[_U16] = None,
        fused_chroma: Optional[_I16] = None,
        log: Sequence[str] = (),
    ) -> None: ...
    @property
    def luma(self) -> _U8:
        """Fused, tone-mapped luma (height, width)."""
    @property
    def chroma(self) -> _U8:
        """Its chroma, the same shape and pair order as frame 1's."""
    @property
    def ratio(self) -> float:
        """Exposure ratio of frame 1 to frame 2 used, in steps of 1/16."""
    @property
    def ratio_source(self) -> str:
        """'given', 'estimated', 'limited' (held at 63/16) or 'no estimate'."""
    @property
    def ratio_estimated(self) -> bool:
        """True when the library estimated the ratio."""
    @property
    def motion_raw(self) -> Optional[_I32]:
        """(2, 7, 7): [0] vertical, [1] horizontal displacements in pixels, as measured."""
    @property
    def motion_corrected(self) -> Optional[_I32]:
        """(2, 7, 7): the grid after the plane fits, which the fusion used."""
    @property
    def mask(self) -> Optional[_U8]:
        """(height // 4, width // 4): highlight mask of frame 1 before the fill."""
    @property
    def filled_mask(self) -> Optional[_U8]:
        """(height // 4, width // 4): the mask after the fill, as blended."""
    @property
    def fused_luma(self) -> Optional[_U16]:
        """(height, width): fused 10-bit luma before the tone map (fused_planes=True)."""
    @property
    def fused_chroma(self) -> Optional[_I16]:
        """(height // 2, width // 2, 2): fused signed chroma pairs before the tone map."""
    @property
    def log(self) -> Tuple[str, ...]:
        """The library's log lines of the call (profiling lines)."""
    def __len__(self) -> Literal[2]: ...
    @overload
    def __getitem__(self, index: int) -> _U8: ...
    @overload
    def __getitem__(self, index: slice) -> Tuple[_U8, ...]: ...
    def __iter__(self) -> Iterator[_U8]: ...

# What the type checker knows of a result by the flags of the call.
class _WithDiagnostics(FuseResult):
    @property
    def motion_raw(self) -> _I32: ...
    @property
    def motion_corrected(self) -> _I32: ...
    @property
    def mask(self) -> _U8: ...

class _WithFusedPlanes(FuseResult):
    @property
    def fused_luma(self) -> _U16: ...
    @property
    def fused_chroma(self) -> _I16: ...

class _WithBoth(_WithDiagnostics, _WithFusedPlanes): ...

@overload
def fuse(
    frame1: _Frame,
    frame2: _Frame,
    ratio: Optional[_Number] = None,
    mv_divisor: Optional[_Integer] = None,
    gamma: Union[_GammaName, _GammaTables] = "srgb",
    chroma_order: _ChromaOrder = "nv21",
    *,
    diagnostics: Literal[True] = True,
    fused_planes: Literal[False] = False,
    threads: _Threads = None,
    out: Optional[_Frame] = None,
    motion: str = "grid",
) -> _WithDiagnostics:
    """Two-frame fusion (hdrTwoFrameCore) of two 4:2:0 exposures; frame 1 is the reference."""
@overload
def fuse(
    frame1: _Frame,
    frame2: _Frame,
    ratio: Optional[_Number] = None,
    mv_divisor: Optional[_Integer] = None,
    gamma: Union[_GammaName, _GammaTables] = "srgb",
    chroma_order: _ChromaOrder = "nv21",
    *,
    diagnostics: Literal[True] = True,
    fused_planes: Literal[True],
    threads: _Threads = None,
    out: Optional[_Frame] = None,
    motion: str = "grid",
) -> _WithBoth: ...
@overload
def fuse(
    frame1: _Frame,
    frame2: _Frame,
    ratio: Optional[_Number] = None,
    mv_divisor: Optional[_Integer] = None,
    gamma: Union[_GammaName, _GammaTables] = "srgb",
    chroma_order: _ChromaOrder = "nv21",
    *,
    diagnostics: Literal[False],
    fused_planes: Literal[True],
    threads: _Threads = None,
    out: Optional[_Frame] = None,
    motion: str = "grid",
) -> _WithFusedPlanes: ...
@overload
def fuse(
    frame1: _Frame,
    frame2: _Frame,
    ratio: Optional[_Number] = None,
    mv_divisor: Optional[_Integer] = None,
    gamma: Union[_GammaName, _GammaTables] = "srgb",
    chroma_order: _ChromaOrder = "nv21",
    *,
    diagnostics: bool = True,
    fused_planes: bool = False,
    threads: _Threads = None,
    out: Optional[_Frame] = None,
    motion: str = "grid",
) -> FuseResult: ...
def rgb_to_yuv(
    rgb: _U8, layout: _Layout = "420", chroma_order: Optional[_ChromaOrder] = None, *,
    out: Optional[_Frame] = None
) -> Tuple[_U8, _U8]:
    """RGB (height, width, 3) to (luma, chroma) of a layout, full-range BT.601."""
def yuv_to_rgb(
    luma: _U8, chroma: _U8, layout: _Layout = "420", chroma_order: Optional[_ChromaOrder] = None, *,
    out: Optional[_U8] = None
) -> _U8:
    """(luma, chroma) of a layout to RGB (height, width, 3), full-range BT.601."""
def rgb_to_yuv420(
    rgb: _U8, chroma_order: _ChromaOrder = "nv21", *, out: Optional[_Frame] = None
) -> Tuple[_U8, _U8]:
    """RGB (height, width, 3) to (luma, chroma) 4:2:0, full-range BT.601."""
def yuv420_to_rgb(
    luma: _U8, chroma: _U8, chroma_order: _ChromaOrder = "nv21", *, out: Optional[_U8] = None
) -> _U8:
    """(luma, chroma) 4:2:0 to RGB (height, width, 3), full-range BT.601."""
def split_frame(
    data: Union[bytes, bytearray, memoryview, _U8], width: _Integer, height: _Integer,
    layout: _Layout = "nv21"
) -> Tuple[_U8, _U8]:
    """A raw semi-planar frame as (luma, chroma) views of `data`."""
def gamma_preset(name: _GammaName = "srgb") -> Tuple[_U32, _U32]:
    """(inverse (256,), forward (4096,)) uint32 gamma tables of a preset."""
def search_divisor_range(width: _Integer, height: _Integer) -> Tuple[int, int]:
    """(smallest, default) mv_divisor that fuse takes for a frame size."""
