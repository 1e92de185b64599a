"""Packages the taviro_hdr module. The module itself is built by the
project's CMake (TAVIRO_HDR_BUILD_PYTHON=ON) for the interpreter running pip,
in setuptools' build folder, and copied into the package."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path


def missing_pieces():
    """What this interpreter and machine lack to build the module, each with
    the Debian package that brings it; checked before anything else runs, so
    that a missing piece is named instead of failing somewhere unrelated."""
    missing = []
    for module, package in [("setuptools", "python3-setuptools"), ("wheel", "python3-wheel"),
                            ("numpy", "python3-numpy"), ("pybind11", "python3-pybind11")]:
        if importlib.util.find_spec(module) is None:
            missing.append(f"the Python module {module} ({package})")
    include = sysconfig.get_paths().get("include", "")
    if not Path(include, "Python.h").is_file():
        missing.append(f"Python's development headers, Python.h in {include} (python3-dev)")
    if shutil.which("cmake") is None:
        missing.append("cmake (cmake)")
    compilers = [os.environ.get("CXX", ""), "c++", "g++", "clang++"]
    if not any(c and shutil.which(c.split()[0]) for c in compilers):
        missing.append("a C++ compiler (build-essential)")
    return missing


def require_build_tools():
    missing = missing_pieces()
    if not missing:
        return
    lines = [f"taviro_hdr cannot be built with {sys.executable}: it lacks"]
    lines += [f"  - {m}" for m in missing]
    lines += ["Install Debian's packages (scripts/deps.sh does) and use Debian's interpreter:",
              "  /usr/bin/python3 -m venv --system-site-packages .venv",
              "  .venv/bin/pip install --no-build-isolation ./python"]
    sys.exit("\n".join(lines))


require_build_tools()

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(TaviroHdr VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # TAVIRO_HDR_CMAKE_BUILD_DIR keeps the CMake build out of the source
        # tree (the tests use it, so that two test runs never share one).
        build = Path(os.environ.get("TAVIRO_HDR_CMAKE_BUILD_DIR")
                     or Path(self.build_temp).resolve() / "cmake")
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTAVIRO_HDR_BUILD_PYTHON=ON",
            "-DTAVIRO_HDR_BUILD_TESTS=OFF",
            "-DTAVIRO_HDR_BUILD_BENCHMARKS=OFF",
            "-DTAVIRO_HDR_BUILD_TOOLS=OFF",
            "-DTAVIRO_HDR_PYTHON_TEST_HOOKS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "taviro_hdr_python",
                        "-j", str(os.cpu_count() or 2)], check=True)
        built = sorted((build / "python" / "taviro_hdr").glob("_taviro_hdr*.so"))
        if not built:
            raise RuntimeError(f"the CMake build left no _taviro_hdr module in {build}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(
    name="taviro_hdr",
    version=project_version(),
    description="numpy binding of libtaviro_hdr_lib: HDR still images from YCbCr frames",
    packages=["taviro_hdr"],
    package_data={"taviro_hdr": ["__init__.pyi", "_taviro_hdr.pyi", "py.typed"]},
    ext_modules=[Extension("taviro_hdr._taviro_hdr", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
