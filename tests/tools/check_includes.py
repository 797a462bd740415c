#!/usr/bin/env python3
"""Checks that includes run one way: the filter's floors (host -> filter ->
tiff, decode, output -> core -> platform; include/ from anywhere, including
nothing of the project) and the host's rooms (command -> batch -> convert ->
import, outputs, preview -> system). Prints each include that runs the other
way and exits 1 when there is one."""
import os
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')

# What each folder may include besides itself.
allowed = {
    'include': set(),
    'platform': {'include'},
    'core': {'platform', 'include'},
    'tiff': {'core', 'platform', 'include'},
    'output': {'core', 'platform', 'include'},
    'decode': {'tiff', 'output', 'core', 'platform', 'include'},
    'filter': {'tiff', 'decode', 'output', 'core', 'platform', 'include'},
}
rooms = {
    'system': set(),
    'preview': set(),
    'outputs': {'system'},
    'import': {'system'},
    'convert': {'import', 'outputs', 'preview', 'system'},
    'batch': {'convert', 'import', 'outputs', 'preview', 'system'},
    'command': {'batch', 'convert', 'import', 'outputs', 'preview', 'system'},
}
# The host may also describe a file through tiff/ and core/, load the filter
# (filter/, natively linked in) and use the platform layer.
host_floors = {'filter', 'tiff', 'core', 'platform', 'include'}

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
def sources():
    # The project's own folders only: not build trees, nor anything hidden.
    for top in sorted(set(allowed) | {'host'}):
        for folder, subfolders, files in os.walk(root / top):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith('.'))
            for name in sorted(files):
                if name.endswith(('.c', '.cpp', '.h')):
                    yield pathlib.Path(folder) / name


problems = []
for path in sources():
    parts = path.relative_to(root).parts
    top = parts[0]
    if top not in allowed and top != 'host':
        continue
    for number, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
        m = include.match(line)
        if not m:
            continue
        target = m.group(1).split('/')
        if len(target) < 2:
            continue  # a file beside it
        if top == 'host':
            if target[0] == 'host':
                ok = len(parts) > 2 and (target[1] == parts[1] or target[1] in rooms.get(parts[1], set()))
            else:
                ok = target[0] in host_floors
        else:
            ok = target[0] == top or target[0] in allowed[top]
        if not ok:
            problems.append(f'{path.relative_to(root)}:{number}: includes {m.group(1)}')

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
