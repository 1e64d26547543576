#!/usr/bin/env python3
"""Every path of the repository that the guide's pages name exists.

The pages under docs/ name files and folders in backticks (`src/print/print_queue.cpp`,
`scripts/test.sh`, `tests/e2e/`); a file moved or renamed without its page leaves the page
pointing at nothing. Names with a wildcard or a placeholder (`site_windows/desk_page.*`,
`<folder>`) stand for several files: at least one must match. A name that is a path inside
src/ without the folder (`print/print_queue.cpp`) is looked up under src/ too.
"""
import glob
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
TOP_FOLDERS = ('src', 'tests', 'scripts', 'cmake', 'packaging', 'page-api', 'docs', 'bench', 'assets',
               'sample-site', '.ci')
SRC_FOLDERS = tuple(entry for entry in os.listdir(os.path.join(ROOT, 'src'))
                    if os.path.isdir(os.path.join(ROOT, 'src', entry)))
CODE = re.compile(r'`([^`\s]+)`')
# Paths built by the build or a run, not kept in the repository.
GENERATED = ('build/',)


def candidates(name):
    name = name.rstrip('.,;:)')
    name = re.sub(r'[:#](\d+(-\d+)?)?$', '', name)  # file:line and anchors
    if name.startswith(GENERATED) or '://' in name:
        return None
    first = name.split('/', 1)[0]
    if '/' not in name and not name.endswith('/'):
        return None
    if first in TOP_FOLDERS:
        return [name]
    if first in SRC_FOLDERS:
        return ['src/' + name]
    return None


def exists(relative):
    pattern = re.sub(r'<[^>]+>', '*', relative)
    pattern = pattern.replace('{', '*').replace('}', '*')
    if any(c in pattern for c in '*?['):
        return bool(glob.glob(os.path.join(ROOT, pattern)))
    return os.path.exists(os.path.join(ROOT, relative))


def missing_paths(pages):
    missing = []
    for page in pages:
        with open(page, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                for match in CODE.finditer(line):
                    paths = candidates(match.group(1))
                    if paths and not any(exists(p) for p in paths):
                        missing.append(f'{os.path.relpath(page, ROOT)}:{number}: names `{match.group(1)}`, '
                                       'which is not in the repository')
    return missing


def main():
    pages = sorted(glob.glob(os.path.join(ROOT, 'docs', '*.md'))) + [os.path.join(ROOT, 'README.md')]
    missing = missing_paths(pages)
    if missing:
        print('\n'.join(missing), file=sys.stderr)
        return 1
    print(f'{len(pages)} pages: every path they name exists')
    return 0


if __name__ == '__main__':
    sys.exit(main())
