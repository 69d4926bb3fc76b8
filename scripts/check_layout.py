#!/usr/bin/env python3
"""Checks the module boundaries of the camera code from a build's compile commands.

    scripts/check_layout.py BUILD_DIR [--root DIR] [--scope camera]

A folder is a module: the directory of a CMakeLists.txt that compiles sources,
with its subdirectories that have none of their own (tests and their
subdirectories are left out: they may use anything they link). For every
source of the compile commands under the scope, and every project header those
reach, each `#include` is resolved as the compiler does (the including file's
own directory, then the -I/-iquote/-isystem directories of the command). The
check fails when
  - an include spells a path that climbs out of a directory ("../"): a module
    reaches another only through the include directories its target declares;
  - a header of a folder includes a project header that the folder's own
    compile commands cannot reach: it would build only where the includer
    happens to have the other directory;
  - production code includes a header of the test support (streamer/fakes,
    mediavault/fakes);
  - the folders include each other in a cycle.
Exit status 0 when clean, 1 with one line per fault on stderr, 2 on bad input.
"""
import argparse
import json
import os
import re
import shlex
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
HEADER_EXT = ('.h', '.hpp', '.inc')
TEST_SUPPORT = ('camera/streamer/fakes', 'camera/mediavault/fakes')


def is_test_path(rel):
    parts = rel.split('/')
    return 'tests' in parts


def arguments(entry):
    if 'arguments' in entry:
        return list(entry['arguments'])
    return shlex.split(entry['command'])


def cmake_dir(entry):
    """The build directory of the CMakeLists.txt that compiles the entry."""
    out = entry.get('output')
    if out is None:
        args = arguments(entry)
        for i, a in enumerate(args):
            if a == '-o' and i + 1 < len(args):
                out = args[i + 1]
    if out is None or '/CMakeFiles/' not in '/' + out:
        return None
    head = ('/' + out).split('/CMakeFiles/')[0].lstrip('/')
    return os.path.normpath(os.path.join(entry.get('directory', '.'), head))


def include_dirs(entry):
    args = arguments(entry)
    base = entry.get('directory', '.')
    dirs = []
    i = 0
    while i < len(args):
        a = args[i]
        for flag in ('-I', '-iquote', '-isystem'):
            if a == flag and i + 1 < len(args):
                dirs.append(os.path.normpath(os.path.join(base, args[i + 1])))
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag):
                dirs.append(os.path.normpath(os.path.join(base, a[len(flag):])))
                break
        i += 1
    return dirs


def read_includes(path, cache):
    if path not in cache:
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            text = ''
        # Comments would show includes that are not there.
        text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
        text = re.sub(r'//[^\n]*', '', text)
        cache[path] = [(m.group(1), m.group(2)) for m in INCLUDE_RE.finditer(text)]
    return cache[path]


def resolve(including, kind, name, dirs):
    candidates = ([os.path.dirname(including)] if kind == '"' else []) + dirs
    for d in candidates:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def check(root, entries, scope):
    root = os.path.realpath(root)
    scope_dir = os.path.join(root, scope) if scope else root
    faults = []
    cache = {}

    def rel(p):
        return os.path.relpath(p, root)

    # Generated code in a build tree is not a module of the project.
    build_dirs = {os.path.realpath(e.get('directory', '.')) for e in entries}

    def in_project(p):
        return p.startswith(root + os.sep) and not any(p.startswith(b + os.sep) for b in build_dirs)

    # The folders that have a CMakeLists.txt of their own, from where the
    # build puts their objects (the build tree mirrors the source tree).
    module_dirs = set()
    for e in entries:
        d = cmake_dir(e)
        build = os.path.realpath(e.get('directory', '.'))
        if d is not None:
            d = os.path.realpath(d)
            if d == build or d.startswith(build + os.sep):
                r = os.path.relpath(d, build)
                module_dirs.add('' if r == '.' else r)

    def module_of(p):
        r = rel(os.path.dirname(p))
        if is_test_path(r):
            return None
        probe = r
        while True:
            if probe in module_dirs:
                return probe
            if probe in ('', '.'):
                return r
            probe = os.path.dirname(probe)

    def source_module(e, src):
        # A source belongs to the folder whose CMakeLists.txt compiles it
        # when that folder holds it (an executable's main in a subfolder).
        m = module_of(src)
        d = cmake_dir(e)
        build = os.path.realpath(e.get('directory', '.'))
        if m is None or d is None:
            return m
        r = os.path.relpath(os.path.realpath(d), build)
        r = '' if r == '.' else r
        src_dir = rel(os.path.dirname(src))
        if r and (src_dir == r or src_dir.startswith(r + '/')) and not is_test_path(r):
            return r
        return m

    # The include directories each folder's own sources compile with.
    folder_dirs = {}
    sources = []
    for e in entries:
        src = os.path.realpath(os.path.join(e.get('directory', '.'), e['file']))
        if not src.startswith(scope_dir + os.sep):
            continue
        dirs = [os.path.realpath(d) for d in include_dirs(e)]
        m = source_module(e, src)
        sources.append((src, dirs, m))
        if m is not None:
            folder_dirs.setdefault(m, set()).update(dirs)

    edges = {}  # (from folder, to folder) -> first "file: include" seen
    seen = set()
    reported = set()

    def fault(text):
        if text not in reported:
            reported.add(text)
            faults.append(text)

    def visit(path, dirs, here=None):
        here = module_of(path) if here is None else here
        key = (path, tuple(dirs), here)
        if key in seen:
            return
        seen.add(key)
        for kind, name in read_includes(path, cache):
            if here is not None and '..' in name.split('/'):
                fault(f'{rel(path)}: include "{name}" climbs out of its folder')
            target = resolve(path, kind, name, dirs)
            if target is None or not in_project(os.path.realpath(target)):
                continue
            target = os.path.realpath(target)
            there = module_of(target)
            if here is not None and there is not None and here != there:
                edges.setdefault((here, there), f'{rel(path)}: "{name}"')
                if any(there == t or there.startswith(t + '/') for t in TEST_SUPPORT) and not any(
                        here == t or here.startswith(t + '/') for t in TEST_SUPPORT):
                    fault(f'{rel(path)}: production code includes the test support header {rel(target)}')
                # A header must find what it includes with its own folder's
                # directories (folders with sources only: header-only
                # folders take their users' directories).
                if path.endswith(HEADER_EXT) and here in folder_dirs:
                    own = sorted(folder_dirs[here])
                    if resolve(path, kind, name, own) is None:
                        fault(f'{rel(path)}: includes {rel(target)} of {there}, '
                              f'which {here} does not declare')
            if target.endswith(HEADER_EXT) or not os.path.splitext(target)[1]:
                visit(target, dirs)

    for src, dirs, m in sources:
        visit(src, dirs, m)

    # Cycles between folders (Tarjan's strongly connected components).
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, comps = {}, {}, [], set(), []
    counter = [0]

    def strong(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                strong(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            strong(v)
    for comp in comps:
        members = set(comp)
        lines = [f'    {a} -> {b} ({edges[(a, b)]})' for (a, b) in sorted(edges) if a in members and b in members]
        fault('include cycle between ' + ', '.join(comp) + ':\n' + '\n'.join(lines))
    return faults, edges


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('build_dir')
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--scope', default='camera', help='project subdirectory to check (default: camera)')
    ap.add_argument('--graph', action='store_true', help='print the folder dependencies')
    args = ap.parse_args(argv)
    db = os.path.join(args.build_dir, 'compile_commands.json')
    try:
        with open(db, encoding='utf-8') as f:
            entries = json.load(f)
        if not isinstance(entries, list):
            raise ValueError('not a list of compile commands')
    except (OSError, ValueError) as e:
        print(f'check_layout: cannot read {db}: {e}', file=sys.stderr)
        return 2
    faults, edges = check(args.root, entries, args.scope)
    if args.graph:
        for a, b in sorted(edges):
            print(f'{a} -> {b}   {edges[(a, b)]}')
    for f in faults:
        print('check_layout: ' + f, file=sys.stderr)
    if faults:
        return 1
    print(f'check_layout: {len(edges)} folder dependencies, no cycle, no include outside a declared dependency')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
