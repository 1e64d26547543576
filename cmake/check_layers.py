#!/usr/bin/env python3
"""Checks one library's #include lines against the folders its declared dependencies reach.

Usage: check_layers.py LAYERS_JSON TARGET STAMP
       check_layers.py --cycles LAYERS_JSON


LAYERS_JSON is written by cmake/Layers.cmake: for every library its folder under src/, its
DEPENDS and its files. An include is one of src/ when the named file exists next to the
including file or under src/ (a header configured from "<name>.in" counts as that header);
anything else (the standard library, third-party and generated headers) is not ours to judge.
A file may include its own folder's headers and those of its library's direct DEPENDS, and of
what those name in EXPORTS (a library re-exports a dependency its own headers hand on). On
success the stamp is touched; otherwise each wrong include is printed as "file:line: error: ..."
and the build fails. With --cycles, the configure step fails when DEPENDS form a cycle, naming it.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CXX_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.h.in')


def folder_label(folder):
    return (folder + '/') if folder else 'src/'


def exported(libraries, name):
    """A library and what it re-exports, through the re-exports of those in turn."""
    seen, stack = set(), [name]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(libraries[current].get('exports', []))
    return seen


def reached(libraries, target):
    """What the target's files may include: its own library, each direct dependency, and what
    those re-export. A dependency's dependencies are not reached through it unless it says so."""
    reach = {target}
    for dependency in libraries[target]['depends']:
        reach |= exported(libraries, dependency)
    return reach


def find_cycle(libraries):
    """One cycle of DEPENDS as a list of names (first == last), or None."""
    state = {}
    path = []

    def visit(name):
        state[name] = 'open'
        path.append(name)
        for dependency in libraries[name]['depends']:
            if dependency not in libraries:
                continue
            if state.get(dependency) == 'open':
                return path[path.index(dependency):] + [dependency]
            if dependency not in state:
                found = visit(dependency)
                if found:
                    return found
        path.pop()
        state[name] = 'done'
        return None

    for name in sorted(libraries):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def check_cycles(layers_file):
    with open(layers_file, encoding='utf-8') as f:
        libraries = json.load(f)['libraries']
    cycle = find_cycle(libraries)
    if cycle:
        lists = {libraries[name]['list'] for name in cycle[:-1]}
        print('error: the libraries depend on each other in a cycle: ' + ' -> '.join(cycle)
              + ' (their DEPENDS in ' + ', '.join(sorted(lists)) + ')', file=sys.stderr)
        return 1
    for name, library in libraries.items():
        stray = [e for e in library.get('exports', []) if e not in library['depends']]
        if stray:
            print(f'error: {name} re-exports {", ".join(stray)}, which it does not depend on '
                  f'(its EXPORTS in {library["list"]})', file=sys.stderr)
            return 1
    return 0


def included_folder(root, including, name, quoted):
    """The folder under src/ of an included file, or None when the file is not one of src/."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(os.path.join(root, name))
    for path in candidates:
        for candidate in (path, path + '.in'):
            if os.path.isfile(candidate):
                relative = os.path.relpath(os.path.dirname(os.path.normpath(candidate)), root)
                if relative.startswith('..'):
                    return None
                return '' if relative == '.' else relative.replace(os.sep, '/')
    return None


def main():
    if sys.argv[1:2] == ['--cycles']:
        return check_cycles(sys.argv[2])
    layers_file, target, stamp = sys.argv[1:4]
    with open(layers_file, encoding='utf-8') as f:
        layers = json.load(f)
    root, libraries = layers['root'], layers['libraries']
    me = libraries[target]
    reach = reached(libraries, target)
    allowed = {libraries[name]['folder'] for name in reach}
    owners = {}
    for name, library in libraries.items():
        owners.setdefault(library['folder'], []).append(name)
    errors = []

    for path in me['files']:
        shown = os.path.relpath(path, os.path.dirname(root))
        try:
            with open(path, encoding='utf-8') as f:
                lines = f.readlines()
        except OSError as e:
            errors.append(f'{shown}: error: listed by {target} but cannot be read: {e.strerror}')
            continue
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            folder = included_folder(root, path, match.group(2), match.group(1) == '"')
            if folder is None or folder in allowed:
                continue
            holders = owners.get(folder)
            if holders:
                # Name what could be declared: a library of the folder, not an executable of it.
                holders = [name for name in holders if libraries[name].get('library', True)] or holders
                missing = ' or '.join(sorted(holders))
                errors.append(f'{shown}:{number}: error: includes "{match.group(2)}" of {folder_label(folder)}, '
                              f'but {target} does not depend on {missing} '
                              f'(its DEPENDS in {os.path.relpath(me["list"], os.path.dirname(root))})')
            else:
                errors.append(f'{shown}:{number}: error: includes "{match.group(2)}" of {folder_label(folder)}, '
                              f'which no library of this build holds')

    # Every C++ file of the folder belongs to one of its libraries, or it would escape the check.
    folder_path = os.path.join(root, me['folder'])
    listed = set()
    for name in owners[me['folder']]:
        listed.update(os.path.normpath(p) for p in libraries[name]['files'])
    for entry in sorted(os.listdir(folder_path)):
        path = os.path.normpath(os.path.join(folder_path, entry))
        if entry.endswith(CXX_SUFFIXES) and os.path.isfile(path) and path not in listed:
            errors.append(f'{os.path.relpath(path, os.path.dirname(root))}: error: listed by no library of '
                          f'{folder_label(me["folder"])}: add it to HEADERS or SOURCES in '
                          f'{os.path.relpath(me["list"], os.path.dirname(root))}')

    if errors:
        print('\n'.join(errors), file=sys.stderr)
        print(f'{target}: {len(errors)} include(s) outside its declared dependencies', file=sys.stderr)
        return 1
    with open(stamp, 'w', encoding='utf-8'):
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
