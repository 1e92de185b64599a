#!/bin/sh
# pip installs the module as a user would, into a fresh virtual environment
# that sees Debian's packages, then runs the test suite against the installed
# copy (not the build folder's): first as a pip-only user would, without the
# shared library (what needs it skips), then with it.
# usage: pip_install.sh PYTHON SOURCE_DIR WORK_DIR SHARED_LIBRARY
set -eu
python=$1 src=$2 work=$3 library=$4
rm -rf "$work/venv"
"$python" -m venv --system-site-packages "$work/venv"
TAVIRO_HDR_CMAKE_BUILD_DIR="$work/cmake" \
  "$work/venv/bin/python" -m pip install --no-build-isolation --no-index "$src/python"
cd "$work"
"$work/venv/bin/python" -c '
import sys, taviro_hdr
if not taviro_hdr.__file__.startswith(sys.prefix):
    sys.exit("imported %s, not the installed module" % taviro_hdr.__file__)
if hasattr(taviro_hdr._taviro_hdr, "testing"):
    sys.exit("the installed module carries the test hooks")
print("installed:", taviro_hdr.__file__)'
env -u TAVIRO_HDR_LIBRARY PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -rs "$src/python/tests"
TAVIRO_HDR_LIBRARY=$library PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
