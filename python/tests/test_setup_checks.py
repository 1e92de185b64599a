"""setup.py names what a build lacks before anything else runs, instead of
failing later on something unrelated (pip's "invalid command 'bdist_wheel'")."""

import subprocess
import sys
from pathlib import Path

SETUP = Path(__file__).resolve().parents[1] / "setup.py"


def run_setup(*interpreter_flags):
    return subprocess.run([sys.executable, *interpreter_flags, str(SETUP), "--name"],
                          capture_output=True, text=True, cwd=SETUP.parent, timeout=120)


def test_an_interpreter_that_sees_no_debian_packages_is_told_each_one():
    # -S leaves out every site directory, as a second interpreter first on
    # PATH would: numpy, pybind11, setuptools and wheel are all out of reach.
    result = run_setup("-S")
    assert result.returncode == 1, result.stderr
    for module, package in [("setuptools", "python3-setuptools"), ("wheel", "python3-wheel"),
                            ("numpy", "python3-numpy"), ("pybind11", "python3-pybind11")]:
        assert f"the Python module {module} ({package})" in result.stderr, result.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages" in result.stderr
    assert "Traceback" not in result.stderr


def test_the_interpreter_with_debians_packages_passes_the_check():
    result = run_setup()
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "taviro_hdr"
