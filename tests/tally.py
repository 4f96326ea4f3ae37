#!/usr/bin/env python3
"""The closing line of ./dev test: every suite's results summed.

usage: tally.py DIR

DIR holds what each part of the run left there:
  <suite>.xml    ctest's JUnit report (ctest --output-junit) of one suite run
  <suite>.skip   tests that could not run at all, a line each:
                 COUNT<TAB>WHAT<TAB>REASON (a suite whose roots cannot be made)
  <suite>.fail   a part that failed before it could count its tests, a line
                 each: WHAT<TAB>REASON (a build that failed)

A ctest entry that runs a bats file counts as the tests of its TAP report,
each passed, failed or skipped ("ok N name # skip reason"); a GoogleTest
case that called GTEST_SKIP, or any test that ctest reports as skipped
(SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION), is skipped, never passed. A
test that ctest did not run for another reason (its program missing, a
failed fixture) is failed. Every skip and failure is listed with its reason
before the closing line "test: N passed, M failed, K skipped". The exit
status is 1 when a test failed or nothing was counted.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

TAP_PLAN = re.compile(r'^1\.\.(\d+)$', re.M)
TAP_LINE = re.compile(r'^(ok|not ok) (\d+) (.*)$')
TAP_SKIP = re.compile(r'\s*# skip\b\s*(.*)$', re.I)


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = []   # (suite, name, reason)
        self.skipped = []  # (suite, name, reason)


def gtest_skip_reason(out):
    """The message of GTEST_SKIP: the lines after "file:line: Skipped".
    (Another program that skips says why on its last line.)"""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(': Skipped'):
            said = []
            for more in lines[i + 1:]:
                if more.startswith('[  SKIPPED ]') or not more.strip():
                    break
                said.append(more.strip())
            if said:
                return ' '.join(said)
    return ''


def count_bats(t, suite, name, out, ctest_failed):
    plan = int(TAP_PLAN.search(out).group(1))
    seen = 0
    for line in out.splitlines():
        m = TAP_LINE.match(line)
        if not m:
            continue
        seen += 1
        desc = m.group(3)
        skip = TAP_SKIP.search(desc)
        if m.group(1) == 'not ok':
            t.failed.append((suite, f'{name}: {desc}', ''))
        elif skip:
            t.skipped.append((suite, f'{name}: {desc[:skip.start()]}',
                              skip.group(1) or 'no reason given'))
        else:
            t.passed += 1
    if seen < plan:
        t.failed.append((suite, name, f'{plan - seen} of its {plan} tests did not report'
                         ' (ended early or timed out)'))
    elif ctest_failed and not any(f[1].startswith(name + ':') for f in t.failed):
        t.failed.append((suite, name, 'bats failed with every test passed'))


def count_junit(t, suite, path):
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as e:
        t.failed.append((suite, os.path.basename(path), f'no readable ctest report: {e}'))
        return
    for case in root.iter('testcase'):
        name = case.get('name', '?')
        status = case.get('status', '')
        out = case.findtext('system-out') or ''
        if TAP_PLAN.search(out) and status in ('run', 'fail'):
            count_bats(t, suite, name, out, status == 'fail')
        elif status == 'run':
            t.passed += 1
        elif status == 'fail':
            t.failed.append((suite, name, ''))
        else:
            skipped = case.find('skipped')
            why = skipped.get('message', '') if skipped is not None else status
            if why.startswith('SKIP_'):
                said = [line.strip() for line in out.splitlines() if line.strip()]
                t.skipped.append((suite, name, gtest_skip_reason(out) or
                                  (said[-1] if said else why)))
            else:
                t.failed.append((suite, name, f'not run: {why}'))


def main():
    if len(sys.argv) != 2:
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 64
    d = sys.argv[1]
    t = Tally()
    for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        suite, ext = os.path.splitext(f)
        path = os.path.join(d, f)
        if ext == '.xml':
            count_junit(t, suite, path)
        elif ext == '.skip':
            for line in open(path, encoding='utf-8'):
                count, what, why = (line.rstrip('\n').split('\t', 2) + ['', ''])[:3]
                for _ in range(int(count or 0)):
                    t.skipped.append((suite, what, why))
        elif ext == '.fail':
            for line in open(path, encoding='utf-8'):
                what, why = (line.rstrip('\n').split('\t', 1) + [''])[:2]
                t.failed.append((suite, what, why))
    # A suite that could not run at all is one line, with its count.
    listed = {}
    for entry in t.skipped:
        listed[entry] = listed.get(entry, 0) + 1
    for (suite, name, why), n in listed.items():
        times = f' ({n} tests)' if n > 1 else ''
        print(f'dev: skipped ({suite}) {name}{times}: {why}')
    for suite, name, why in t.failed:
        print(f'dev: FAILED ({suite}) {name}' + (f': {why}' if why else ''))
    print(f'test: {t.passed} passed, {len(t.failed)} failed, {len(t.skipped)} skipped')
    counted = t.passed + len(t.failed) + len(t.skipped)
    return 1 if t.failed or counted == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
