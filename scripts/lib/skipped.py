#!/usr/bin/env python3
"""Prints which tests of a ctest run were skipped and why, from its JUnit file.

Usage: skipped.py JUNIT_FILE LABEL

The reason is the line after GoogleTest's "...: Skipped", the text after TAP's "# SKIP"
(node --test), or else ctest's own word for it.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(output, fallback):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(': Skipped') and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
        tap = re.search(r'# SKIP\b\s*(.*)', line)
        if tap and tap.group(1).strip():
            return tap.group(1).strip()
    return fallback


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    path, label = sys.argv[1], sys.argv[2]
    cases = ElementTree.parse(path).getroot().iter('testcase')
    total = 0
    skipped = []
    for case in cases:
        total += 1
        mark = case.find('skipped')
        if mark is None:
            continue
        output = case.findtext('system-out') or ''
        skipped.append((case.get('name'), reason_of(output, mark.get('message') or 'skipped')))
    if not skipped:
        print(f'{label}: no test skipped, of {total}')
        return 0
    print(f'{label}: {len(skipped)} of {total} tests skipped:')
    for name, reason in skipped:
        print(f'  {name}: {reason}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
