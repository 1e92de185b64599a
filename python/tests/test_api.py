"""The stubs and docstrings describe the module as it is: real signatures,
read-only results, and mypy's stubtest and overloads where mypy is installed."""

import ast
import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import taviro_hdr as t

PACKAGE = Path(t.__file__).parent
STUB = ast.parse((PACKAGE / "__init__.pyi").read_text())
STUB_FUNCTIONS = {}
for node in STUB.body:
    if isinstance(node, ast.FunctionDef):
        STUB_FUNCTIONS.setdefault(node.name, []).append(node)
STUB_CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
PUBLIC_FUNCTIONS = sorted(n for n in t.__all__ if inspect.isfunction(getattr(t, n)))
HAVE_MYPY = importlib.util.find_spec("mypy") is not None
NO_MYPY = "mypy is not installed (Debian: apt-get install mypy)"


def test_all_names_are_in_the_module_and_the_stub():
    stub_all = next(n.value for n in STUB.body if isinstance(n, ast.Assign)
                    and n.targets[0].id == "__all__")
    assert sorted(ast.literal_eval(stub_all)) == sorted(t.__all__)
    for name in t.__all__:
        assert hasattr(t, name), name
    public_stub = {n for n in list(STUB_FUNCTIONS) + list(STUB_CLASSES) if not n.startswith("_")}
    assert public_stub == {n for n in t.__all__ if callable(getattr(t, n))}


def stub_parameters(node):
    a = node.args
    defaults = [None] * (len(a.args) - len(a.defaults)) + list(a.defaults)
    params = [(arg.arg, "positional", d) for arg, d in zip(a.args, defaults)]
    params += [(arg.arg, "keyword", d) for arg, d in zip(a.kwonlyargs, a.kw_defaults)]
    return params


def runtime_parameters(function):
    kinds = {inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
             inspect.Parameter.KEYWORD_ONLY: "keyword"}
    return [(p.name, kinds[p.kind], p.default) for p in inspect.signature(function).parameters.values()]


@pytest.mark.parametrize("name", PUBLIC_FUNCTIONS)
def test_real_signature_matches_every_stub_overload(name):
    # inspect.signature works (the functions are Python functions, not
    # builtins reading `object`), and each overload of the stub names the same
    # parameters, of the same kinds, with the same defaults where it gives one.
    function = getattr(t, name)
    runtime = runtime_parameters(function)
    for node in STUB_FUNCTIONS[name]:
        stub = stub_parameters(node)
        assert [(n, k) for n, k, _ in stub] == [(n, k) for n, k, _ in runtime]
        for (_, _, stub_default), (pname, _, default) in zip(stub, runtime):
            if stub_default is None:
                # an overload may require what the function defaults
                assert default is inspect.Parameter.empty or len(STUB_FUNCTIONS[name]) > 1, pname
            elif not (isinstance(stub_default, ast.Constant) and stub_default.value is Ellipsis):
                assert ast.literal_eval(stub_default) == default, pname
    assert len(function.__doc__.splitlines()) > 4, "a docstring beyond one line"
    assert ast.get_docstring(STUB_FUNCTIONS[name][0])


RESULT_ATTRIBUTES = ["luma", "chroma", "ratio", "ratio_source", "ratio_estimated", "motion_raw",
                     "motion_corrected", "mask", "filled_mask", "fused_luma", "fused_chroma", "log"]


def test_result_attributes_are_read_only_properties_in_module_and_stub():
    stub = {n.name for n in STUB_CLASSES["FuseResult"].body if isinstance(n, ast.FunctionDef)
            and any(isinstance(d, ast.Name) and d.id == "property" for d in n.decorator_list)}
    runtime = {n for n in dir(t.FuseResult) if isinstance(getattr(t.FuseResult, n), property)}
    assert stub == runtime == set(RESULT_ATTRIBUTES)
    for n in runtime:
        assert getattr(t.FuseResult, n).__doc__
        assert getattr(t.FuseResult, n).fset is None


@pytest.mark.skipif(not HAVE_MYPY, reason=NO_MYPY)
def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    # stubtest imports the module and compares every name, signature, default
    # and property of the stubs with it.
    env = mypy_env()
    (tmp_path / "mypy.ini").write_text("[mypy]\n")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "taviro_hdr",
                             "--mypy-config-file", "mypy.ini"],
                            capture_output=True, text=True, cwd=tmp_path, env=env, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


# Lines a type checker must accept, and lines it must refuse: the overloads
# make the diagnostics non-optional exactly when they were asked for.
ACCEPTED = """
    r = t.fuse(f1, f2)
    grid: npt.NDArray[np.int32] = r.motion_raw
    mask: npt.NDArray[np.uint8] = r.mask
    both = t.fuse(f1, f2, fused_planes=True)
    fused: npt.NDArray[np.uint16] = both.fused_luma
    grid2: npt.NDArray[np.int32] = both.motion_corrected
    planes = t.fuse(f1, f2, diagnostics=False, fused_planes=True)
    fused2: npt.NDArray[np.int16] = planes.fused_chroma
    luma, chroma = r
    ratio: float = r.ratio
    y, c = t.tone_map(f1[0], f1[1], 420, threads=1)
    rgb: npt.NDArray[np.uint8] = t.yuv_to_rgb(y, c, "NV21")
"""
REFUSED = [
    "grid: npt.NDArray[np.int32] = t.fuse(f1, f2, diagnostics=False).motion_raw",
    "fused: npt.NDArray[np.uint16] = t.fuse(f1, f2).fused_luma",
    "t.fuse(f1, f2).luma = f1[0]",
    "t.fuse(f1, f2, threads=3)",
]


def mypy_env():
    """The package as imported here: an installed one mypy finds by itself
    (py.typed), a build folder's through MYPYPATH and PYTHONPATH."""
    if {"site-packages", "dist-packages"} & set(PACKAGE.parts):
        return dict(os.environ)
    path = [str(PACKAGE.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, MYPYPATH=str(PACKAGE.parent), PYTHONPATH=os.pathsep.join(path))


def mypy_errors(tmp_path, body):
    source = tmp_path / "use.py"
    source.write_text("import numpy as np\nimport numpy.typing as npt\nimport taviro_hdr as t\n"
                      "def f(f1: tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]],\n"
                      "      f2: tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]) -> None:\n"
                      + textwrap.indent(textwrap.dedent(body), "    "))
    (tmp_path / "mypy.ini").write_text("[mypy]\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict-optional", "--no-incremental",
                             "--config-file", "mypy.ini", str(source)],
                            capture_output=True, text=True, cwd=tmp_path, env=mypy_env(),
                            timeout=600)
    # line numbers of the body (1: its first line) with an error
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    return {int(line.split(":")[1]) - 5 for line in errors}, errors


@pytest.mark.skipif(not HAVE_MYPY, reason=NO_MYPY)
def test_type_checker_sees_the_overloads(tmp_path):
    lines, errors = mypy_errors(tmp_path, ACCEPTED)
    assert errors == []
    lines, errors = mypy_errors(tmp_path, "\n".join(REFUSED) + "\n")
    assert lines == set(range(1, len(REFUSED) + 1)), errors
