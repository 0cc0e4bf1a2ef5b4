#!/usr/bin/env python3
"""Run every script of a folder through a driver program and compare what it prints.

For each SCRIPT (a file with the given extension) the folder may hold:
  SCRIPT-stem.out     expected standard output (required)
  SCRIPT-stem.err     expected standard error (optional; compared exactly when present)
  SCRIPT-stem.status  expected exit status (optional; default 0)
  SCRIPT-stem.opts    extra driver options placed before the script, one per line (optional)
  SCRIPT-stem.args    arguments placed after the script, one per line (optional)
  SCRIPT-stem.in      standard input (optional; otherwise standard input is empty)

The driver runs as:  DRIVER [common args] [opts] SCRIPT [args]  with the script's folder as
working folder. A mismatch prints a unified diff. The last line is "N passed, N failed".
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys


def read(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def diff(kind, expected, got):
    e = expected.decode("utf-8", "replace").splitlines(keepends=True)
    g = got.decode("utf-8", "replace").splitlines(keepends=True)
    return "".join(difflib.unified_diff(e, g, f"expected {kind}", f"actual {kind}"))


def run_one(driver, common, script, timeout, update):
    stem = os.path.splitext(script)[0]
    name = os.path.basename(script)
    opts = [a for a in read(stem + ".opts", b"").decode().splitlines() if a.strip()]
    args = [a for a in read(stem + ".args", b"").decode().splitlines() if a.strip()]
    stdin = read(stem + ".in", b"")
    cmd = [driver] + common + opts + [name] + args
    try:
        p = subprocess.run(cmd, input=stdin, capture_output=True, timeout=timeout,
                           cwd=os.path.dirname(script) or ".")
    except subprocess.TimeoutExpired:
        return name, False, f"timed out after {timeout}s\n"
    except OSError as e:
        return name, False, f"cannot run {driver}: {e}\n"
    if update:
        with open(stem + ".out", "wb") as f:
            f.write(p.stdout)
        if os.path.exists(stem + ".err"):
            with open(stem + ".err", "wb") as f:
                f.write(p.stderr)
        if p.returncode != 0:
            with open(stem + ".status", "w") as f:
                f.write(f"{p.returncode}\n")
        return name, True, "updated\n"
    problems = []
    want_out = read(stem + ".out")
    if want_out is None:
        problems.append(f"missing {os.path.basename(stem)}.out\n")
    elif p.stdout != want_out:
        problems.append(diff("stdout", want_out, p.stdout))
    want_err = read(stem + ".err")
    if want_err is not None and p.stderr != want_err:
        problems.append(diff("stderr", want_err, p.stderr))
    want_status = int((read(stem + ".status", b"0").decode().strip() or "0"))
    if p.returncode != want_status:
        problems.append(f"exit status {p.returncode}, expected {want_status}\n")
        if want_err is None and p.stderr:
            problems.append("stderr:\n" + p.stderr.decode("utf-8", "replace")[-4000:])
    return name, not problems, "".join(problems)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--ext", default=".lua")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--update", action="store_true",
                    help="rewrite the expected files from what the driver prints (review the diff!)")
    ap.add_argument("--only", default=None, help="run only scripts whose name contains this text")
    ap.add_argument("folder")
    ap.add_argument("common", nargs="*", help="arguments for every run (after --)")
    a = ap.parse_args()

    scripts = sorted(os.path.join(a.folder, f) for f in os.listdir(a.folder)
                     if f.endswith(a.ext) and (a.only is None or a.only in f))
    if not scripts:
        print(f"no {a.ext} scripts in {a.folder}")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as ex:
        results = list(ex.map(lambda s: run_one(a.driver, a.common, s, a.timeout, a.update), scripts))
    for name, ok, detail in results:
        if ok:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name}")
            sys.stdout.write(detail)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
