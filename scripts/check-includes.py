#!/usr/bin/env python3
"""Fails, naming file and line, on every #include that crosses a boundary the map does not allow.

Usage: check-includes.py [--root DIR] [--map FILE]
The map (cmake/include-boundaries.txt by default) says which folder is which part and which
part may include which; its comments describe the lines it takes.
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
    parts, allow, search, generated = {}, {}, {}, set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind == "part" and len(args) == 2:
                parts[args[0]] = args[1].rstrip("/")
            elif kind == "allow" and args:
                allow.setdefault(args[0], set()).update(args[1:])
            elif kind == "search" and len(args) >= 2:
                search.setdefault(args[0], []).extend(a.rstrip("/") for a in args[1:])
            elif kind == "generated" and args:
                generated.update(args)
            else:
                raise MapError(f"{path}:{number}: cannot read this line")
    for name in list(allow) + list(search):
        if name not in parts:
            raise MapError(f"{path}: '{name}' is not a part")
    for name, others in allow.items():
        for other in others:
            if other not in parts:
                raise MapError(f"{path}: '{name}' may include '{other}', which is not a part")
    return parts, allow, search, generated


def part_of(relative, parts):
    """The part of the longest folder that holds the file, or None."""
    best, best_length = None, -1
    for name, folder in parts.items():
        if (relative == folder or relative.startswith(folder + "/")) and len(folder) > best_length:
            best, best_length = name, len(folder)
    return best


def sources(root, parts):
    seen = set()
    for folder in sorted(set(parts.values())):
        top = os.path.join(root, folder)
        for directory, subdirs, files in os.walk(top):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    relative = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                    if relative not in seen:
                        seen.add(relative)
                        yield relative


def resolve(root, relative, text, folders):
    """The repository path the include names, or None when it names no file of the tree."""
    for base in [os.path.dirname(relative), ""] + folders:
        candidate = os.path.normpath(os.path.join(base, text)).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root, map_path):
    parts, allow, search, generated = read_map(map_path)
    problems = []
    for relative in sources(root, parts):
        own = part_of(relative, parts)
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted, text = m.group(1) == '"', m.group(2)
                if quoted:
                    target = resolve(root, relative, text, search.get(own, []))
                else:
                    # System headers stay unchecked; a tree header in <> is checked like one in "".
                    target = resolve(root, "", text, [])
                if target is None:
                    if quoted and text not in generated:
                        problems.append(f'{relative}:{number}: "{text}" names no file of the tree '
                                        f"(a header written by the build goes on a 'generated' line)")
                    continue
                theirs = part_of(target, parts)
                if theirs == own:
                    continue
                if theirs is None:
                    problems.append(f'{relative}:{number}: includes "{text}" ({target}), which is in no part')
                elif theirs not in allow.get(own, set()):
                    problems.append(f'{relative}:{number}: includes "{text}" ({target}): part {own} '
                                    f"may not include part {theirs}")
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
        print(f"{len(problems)} include(s) cross a boundary of {map_path}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
