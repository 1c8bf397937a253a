#!/usr/bin/env python3
"""Checks every include under src/ against the module layers of CMakeLists.txt.

Each `bv_module(NAME FOLDER ... DEPS ...)` call makes the library NAME of src/FOLDER, which may
include headers of its own folder and of the modules below it (its DEPS, and theirs). A header
in a module's `internal/` folder is for that module alone. The build already refuses an upward
include (the header is not found); this says which include broke which rule.

Usage: check_layers.py [--root DIR]      exit status 0 when every include keeps the rules
"""
import argparse
import os
import re
import sys

MODULE_CALL = re.compile(r"^\s*bv_module\((\w+)\s+([\w/]+)((?:[^)\n]|\n(?!\s*\n))*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_modules(cmake_text):
    """NAME -> (folder, [deps]) in the order of the calls."""
    modules = {}
    for m in MODULE_CALL.finditer(cmake_text):
        name, folder, rest = m.group(1), m.group(2), m.group(3)
        deps = []
        words = rest.split()
        if "DEPS" in words:
            for w in words[words.index("DEPS") + 1:]:
                if w in ("LIBS", "EXCLUDE"):
                    break
                deps.append(w)
        modules[name] = (folder, deps)
    return modules


def visible_folders(modules):
    """NAME -> set of folders its sources may include from."""
    seen = {}

    def walk(name, path):
        if name in seen:
            return seen[name]
        if name in path:
            raise SystemExit("CMakeLists.txt: the modules depend on each other in a circle: "
                             + " -> ".join(path + [name]))
        folder, deps = modules[name]
        out = {folder}
        for d in deps:
            if d in modules:
                out |= walk(d, path + [name])
        seen[name] = out
        return out

    for n in modules:
        walk(n, [])
    return seen


def owner(path, folder_to_module):
    """The module whose folder holds `path` (relative to src/), the longest match."""
    best = None
    for folder, name in folder_to_module.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, name)
    return best


def check(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        modules = read_modules(f.read())
    if not modules:
        return ["CMakeLists.txt: no bv_module calls found"]
    visible = visible_folders(modules)
    folder_to_module = {folder: name for name, (folder, _) in modules.items()}
    problems = []
    src = os.path.join(root, "src")
    for dirpath, _, files in os.walk(src):
        for fn in sorted(files):
            if not fn.endswith((".h", ".cpp")):
                continue
            full = os.path.join(dirpath, fn)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            mine = owner(rel, folder_to_module)
            if not mine:
                continue
            my_folder, my_name = mine
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                line = text.count("\n", 0, m.start()) + 1
                where = f"src/{rel}:{line}"
                if inc.startswith("../") or "/../" in inc:
                    problems.append(f'{where}: includes "{inc}": write includes from src/, without ".."')
                    continue
                theirs = owner(inc, folder_to_module)
                if not theirs:
                    continue  # a header beside the file, or one outside the modules
                their_folder, their_name = theirs
                if their_folder not in visible[my_name]:
                    below = ", ".join(sorted(visible[my_name] - {my_folder})) or "nothing"
                    problems.append(
                        f'{where}: includes "{inc}": {my_folder} ({my_name}) may include only its own '
                        f"headers and those of {below}; {their_folder} ({their_name}) is not below it")
                elif their_folder != my_folder and inc[len(their_folder) + 1:].startswith("internal/"):
                    problems.append(
                        f'{where}: includes "{inc}": a header in {their_folder}/internal/ is private to '
                        f"{their_name}; include one of its public headers instead")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()
    problems = check(os.path.abspath(args.root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the module layers (see docs/architecture.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
