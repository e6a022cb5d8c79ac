#!/usr/bin/env python3
"""Fails, naming file and line, on every #include that crosses a boundary the map does not allow.

Usage: check-includes.py [--root DIR] [--map FILE]
The map (cmake/include-boundaries.txt by default) says which folder is which part, which
part may include which and how a header is spelled; its comments describe the lines it takes.
An include resolves as the compiler resolves it for our targets: a quoted one beside the
including file first, then through the include roots, where "<name>/<path>" is <path> in the
folder of the part or root <name>; the repository root is no include directory.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class MapError(Exception):
    pass


def read_map(path):
    parts, roots, allow, generated = {}, {}, {}, set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind in ("part", "root") and len(args) == 2:
                if args[0] in roots:
                    raise MapError(f"{path}:{number}: '{args[0]}' is named twice")
                roots[args[0]] = args[1].rstrip("/")
                if kind == "part":
                    parts[args[0]] = roots[args[0]]
            elif kind == "allow" and args:
                allow.setdefault(args[0], set()).update(args[1:])
            elif kind == "generated" and args:
                generated.update(args)
            else:
                raise MapError(f"{path}:{number}: cannot read this line")
    for name, others in allow.items():
        if name not in parts:
            raise MapError(f"{path}: '{name}' is not a part")
        for other in others:
            if other not in parts:
                raise MapError(f"{path}: '{name}' may include '{other}', which is not a part")
    return parts, roots, allow, generated


def holder(relative, folders):
    """The name of the longest folder that holds the file, or None."""
    best, best_length = None, -1
    for name, folder in folders.items():
        if (relative == folder or relative.startswith(folder + "/")) and len(folder) > best_length:
            best, best_length = name, len(folder)
    return best


def spelling(relative, roots):
    """How the file is included: through the root of the longest folder that holds it."""
    name = holder(relative, roots)
    return None if name is None else f"{name}/{relative[len(roots[name]) + 1:]}"


def sources(root, roots):
    seen = set()
    for folder in sorted(set(roots.values())):
        top = os.path.join(root, folder)
        for directory, subdirs, files in os.walk(top):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    relative = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                    if relative not in seen:
                        seen.add(relative)
                        yield relative


def in_tree(root, base, text):
    candidate = os.path.normpath(os.path.join(base, text)).replace(os.sep, "/")
    if candidate.startswith("../") or candidate == ".." or os.path.isabs(candidate):
        return None
    return candidate if os.path.isfile(os.path.join(root, candidate)) else None


def resolve(root, relative, text, quoted, roots):
    """The files the include names: beside the including file (quoted only), through a root."""
    beside = in_tree(root, os.path.dirname(relative), text) if quoted else None
    name, _, rest = text.partition("/")
    through = in_tree(root, roots[name], rest) if name in roots and rest else None
    return beside, through


def finding(root, relative, text, quoted, parts, roots, allow, generated):
    beside, through = resolve(root, relative, text, quoted, roots)
    if beside and through and beside != through:
        return f'"{text}" names both {beside} (beside the file) and {through} (through the root {text.split("/")[0]})'
    target = beside or through
    if target is None:
        if quoted and text not in generated:
            return (f'"{text}" names no file of the tree (a header written by the build goes on a '
                    f"'generated' line)")
        # System headers stay unchecked; a tree header in <> is checked like one in "".
        return None
    own = holder(relative, parts)
    if own is not None:
        theirs = holder(target, parts)
        if theirs is None:
            return f'includes "{text}" ({target}), which is in no part'
        if theirs != own and theirs not in allow.get(own, set()):
            return f'includes "{text}" ({target}): part {own} may not include part {theirs}'
    wanted = spelling(target, roots)
    if wanted is None:
        return f'includes "{text}" ({target}), which is in no part or root'
    if text != wanted:
        return f'includes "{text}" ({target}): spell it "{wanted}"'
    return None


def check(root, map_path):
    parts, roots, allow, generated = read_map(map_path)
    problems = []
    for relative in sources(root, roots):
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                problem = finding(root, relative, m.group(2), m.group(1) == '"', parts, roots, allow, generated)
                if problem:
                    problems.append(f"{relative}:{number}: {problem}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree to check")
    parser.add_argument("--map", help="the map (default: ROOT/cmake/include-boundaries.txt)")
    args = parser.parse_args()
    map_path = args.map or os.path.join(args.root, "cmake", "include-boundaries.txt")
    try:
        problems = check(args.root, map_path)
    except MapError as e:
        print(e, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) cross a boundary of {map_path} or are spelled otherwise",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
