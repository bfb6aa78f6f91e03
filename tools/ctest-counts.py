#!/usr/bin/env python3
"""Counts one ctest run from its JUnit file (ctest --output-junit):

    ctest-counts.py RESULTS.xml

prints "PASSED FAILED SKIPPED" on its first line, then one line per skipped
test: "skipped<TAB>NAME<TAB>REASON", and one per test whose Windows program
Wine had to start a second time (tools/wine-run.sh --test says so in the
test's output): "restarted<TAB>NAME". A test counts as skipped only when it said so itself
(GoogleTest's GTEST_SKIP, matched by the SKIP_REGULAR_EXPRESSION that
gtest_discover_tests sets); its reason is the text GoogleTest printed after
"Skipped". A skip that names no reason, and every other test that did not
run (a failed fixture, a time-out before start), counts as failed. Exit
status 1 when the file cannot be read.
"""
import sys
import xml.etree.ElementTree as ET


def skip_reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                reason.append(rest.strip())
            text = " ".join(r for r in reason if r)
            if text:
                return text
    return None


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError, IndexError) as e:
        print(f"ctest-counts.py: {e}", file=sys.stderr)
        return 1
    passed = failed = 0
    skips = []
    restarts = []
    for case in root.iter("testcase"):
        status = case.get("status")
        skipped = case.find("skipped")
        output = case.findtext("system-out") or ""
        if "before writing anything; started once more" in output:
            restarts.append(case.get("name"))
        if status == "run":
            passed += 1
        elif (status == "notrun" and skipped is not None
              and skipped.get("message") == "SKIP_REGULAR_EXPRESSION_MATCHED" and skip_reason(output)):
            skips.append((case.get("name"), skip_reason(output)))
        else:
            failed += 1
    print(passed, failed, len(skips))
    for name, reason in skips:
        print(f"skipped\t{name}\t{reason}")
    for name in restarts:
        print(f"restarted\t{name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
