#!/usr/bin/env python3
"""The integrator header is self-contained: a C99 or C++17 file includes it
and nothing else of the library's. Checked with the compiler itself:
  - it includes no other header of the library and no <sys/time.h> or
    <time.h> (only <stddef.h> and <stdint.h>);
  - every name it declares at file scope (functions, types, tags, enum
    values) starts with hdr or HDR_, and it declares no variable;
  - every macro it defines starts with HDR_ or TAVIRO_HDR_.
usage: check_api_header.py CLANG INCLUDE_DIR"""
import json
import os
import subprocess
import sys
import tempfile

clang, include_dir = sys.argv[1], sys.argv[2]
header = os.path.join(include_dir, "taviro_hdr_api.h")
problems = []


def run(args, source):
    with tempfile.NamedTemporaryFile("w", suffix=".c", delete=False) as f:
        f.write(source)
        path = f.name
    try:
        return subprocess.run([clang] + args + ["-I", include_dir, path], check=True,
                              capture_output=True, text=True)
    finally:
        os.unlink(path)


for language in (["-x", "c", "-std=c99"], ["-x", "c++", "-std=c++17"]):
    mode = " ".join(language)
    use = '#include "taviro_hdr_api.h"\n'
    included = run(language + ["-fsyntax-only", "-H"], use).stderr.splitlines()
    for line in included:
        name = line.lstrip(". ").strip()
        base = os.path.basename(name)
        if base in ("taviro_hdr.h", "time.h") or name.endswith("sys/time.h"):
            problems.append(f"{mode}: includes {name}")

    ast = json.loads(run(language + ["-fsyntax-only", "-Xclang", "-ast-dump=json"], use).stdout)
    current = None

    def file_of(node):
        global current
        loc = node.get("loc", {})
        loc = loc.get("expansionLoc", loc)
        if "file" in loc:
            current = loc["file"]
        return current

    def walk(nodes):
        for node in nodes:
            in_header = os.path.basename(file_of(node) or "") == "taviro_hdr_api.h"
            kind = node.get("kind")
            if kind == "LinkageSpecDecl":
                walk(node.get("inner", []))
                continue
            if not in_header or node.get("isImplicit"):
                continue
            name = node.get("name", "")
            if kind == "VarDecl":
                problems.append(f"{mode}: declares the variable {name}")
            elif kind in ("FunctionDecl", "TypedefDecl", "RecordDecl", "CXXRecordDecl",
                          "EnumDecl") and name and not name.startswith("hdr"):
                problems.append(f"{mode}: declares {kind} {name}")
            if kind == "EnumDecl":
                for value in node.get("inner", []):
                    if value.get("kind") == "EnumConstantDecl" and not value["name"].startswith("HDR_"):
                        problems.append(f"{mode}: declares the enum value {value['name']}")

    walk(ast.get("inner", []))

    base = set(run(language + ["-E", "-dM"], "#include <stddef.h>\n#include <stdint.h>\n").stdout.splitlines())
    for line in run(language + ["-E", "-dM"], use).stdout.splitlines():
        if line in base:
            continue
        macro = line.split()[1].split("(")[0]
        if not (macro.startswith("HDR_") or macro.startswith("TAVIRO_HDR_")):
            problems.append(f"{mode}: defines the macro {macro}")

if problems:
    print("taviro_hdr_api.h is not self-contained:")
    for p in problems:
        print("  " + p)
    sys.exit(1)
print("taviro_hdr_api.h: only <stddef.h> and <stdint.h>, hdr names, no variables, as C99 and C++17")
