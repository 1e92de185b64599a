"""The stubs and docstrings describe the module as it is."""

import ast
import inspect
import re
from pathlib import Path

import pytest

import taviro_hdr as t

STUB = ast.parse((Path(t.__file__).parent / "__init__.pyi").read_text())
STUB_FUNCTIONS = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}
STUB_CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
PUBLIC_FUNCTIONS = sorted(n for n in dir(t) if not n.startswith("_") and callable(getattr(t, n))
                          and not inspect.isclass(getattr(t, n)))


def test_every_public_function_has_a_stub():
    assert PUBLIC_FUNCTIONS == sorted(STUB_FUNCTIONS)
    assert {n for n in dir(t) if inspect.isclass(getattr(t, n))} == set(STUB_CLASSES)


def module_parameters(function):
    # pybind11's first docstring line: name(a: T, b: T = default, *, c: T = d) -> R
    line = function.__doc__.splitlines()[0]
    inner = line[line.index("(") + 1: line.rindex(")")]
    params = []
    for part in re.split(r", (?![^(]*\))", inner):
        if part == "*":
            params.append(("*", None))
            continue
        name, _, default = part.partition(" = ")
        params.append((name.split(":")[0], default or None))
    return params


def stub_parameters(node):
    a = node.args
    defaults = [None] * (len(a.args) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
    params = [(arg.arg, d) for arg, d in zip(a.args, defaults)]
    if a.kwonlyargs:
        params.append(("*", None))
        params += [(arg.arg, ast.unparse(d)) for arg, d in zip(a.kwonlyargs, a.kw_defaults)]
    return params


@pytest.mark.parametrize("name", PUBLIC_FUNCTIONS)
def test_stub_signature_and_docstring(name):
    function = getattr(t, name)
    assert stub_parameters(STUB_FUNCTIONS[name]) == module_parameters(function)
    doc = function.__doc__
    assert len(doc.splitlines()) > 4, "a docstring beyond the signature"
    assert ast.get_docstring(STUB_FUNCTIONS[name])


def test_fuse_result_attributes_match_the_stub():
    stub = {n.target.id for n in STUB_CLASSES["FuseResult"].body if isinstance(n, ast.AnnAssign)}
    real = {n for n in dir(t.FuseResult) if not n.startswith("_")}
    assert stub == real
    for n in real:
        assert getattr(t.FuseResult, n).__doc__
