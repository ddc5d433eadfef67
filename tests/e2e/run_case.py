#!/usr/bin/env python3
"""Runs one end-to-end case by name (CTest runs each case as its own test).

  run_case.py --list
  run_case.py CASE --exe DravenorUpdate.exe --probe probe.exe --launcher launcher.exe
      [--large-package-exe DravenorUpdate_large_package.exe] [--variant-exe NAME=PATH ...]

Cases live in the CASES tables of the cases_*.py files beside this script.
"""

import argparse
import glob
import importlib
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_fixture import E2EFailure, Harness  # noqa: E402
from e2e_lane import enter_lane  # noqa: E402
from flows import FLOWS  # noqa: E402


def all_cases():
    cases = {}
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "cases_*.py"))):
        module = importlib.import_module(os.path.splitext(os.path.basename(path))[0])
        for case in module.CASES:
            if case.name in cases:
                raise SystemExit(f"two cases are named {case.name}")
            if case.flow not in FLOWS:
                raise SystemExit(f"case {case.name}: unknown flow {case.flow}")
            cases[case.name] = case
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--exe")
    parser.add_argument("--probe")
    parser.add_argument("--launcher")
    parser.add_argument("--large-package-exe", help="the test build with a 256 MiB package limit")
    parser.add_argument("--variant-exe", action="append", default=[],
                        help="NAME=PATH: a test build of other settings that a case names")
    args = parser.parse_args()
    cases = all_cases()
    if args.list:
        print(";".join(cases))
        return 0
    if args.case not in cases or not (args.exe and args.probe and args.launcher):
        parser.error("need a known CASE, --exe, --probe and --launcher")
    case = cases[args.case]
    enter_lane()
    harness = Harness(args.exe, args.probe, args.launcher)
    harness.large_package_exe = args.large_package_exe
    harness.variant_exes = dict(item.split("=", 1) for item in args.variant_exe)
    start = time.monotonic()
    try:
        FLOWS[case.flow](harness, case)
    except E2EFailure as failure:
        print(f"FAIL {case.name}: {failure}")
        return 1
    except Exception:
        print(f"ERROR {case.name}")
        traceback.print_exc()
        return 1
    finally:
        harness.close()
    print(f"PASS {case.name} ({time.monotonic() - start:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
