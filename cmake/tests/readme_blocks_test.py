#!/usr/bin/env python3
"""Runs the command blocks of README files, as a user would paste them.

    readme_blocks_test.py --source <source root> --tree <build tree>
                          [--preload <libs>] README.md ...

Every code block (indented by four spaces, or fenced) is a command block
unless an HTML comment on the line before it (blank lines between allowed)
says otherwise:

    <!-- readme-test: text -->            not a command (an ini example, a
                                          usage line, C code, printed output)
    <!-- readme-test: skip <reason> -->   a command the test does not run
    <!-- readme-test: server -->          runs until stopped: started in the
                                          background, the blocks after it run
                                          once it prints "listening on"; it
                                          must stop cleanly on SIGTERM
    <!-- readme-test: background -->      runs until stopped, in the
                                          background, stopped at the end

The command blocks of one file run in order in one bash (set -eu; their
variables carry on), each from the top of the source tree, with HOME,
ODBCSYSINI, ODBCINI, VO_TMPDIR and TMPDIR in a private temporary directory
that goes at the end. What a README says of the tree after ./run.sh is
taken from the build tree under test: "build/test/" and
"build/Tarnfield.bundle" (with or without "$PWD/" before them) name the
tree's own; the README's example port
5433 becomes a free port. isql gets the sanitizer runtimes preloaded (the
tree's driver is built with them), and a stand-in "java" on PATH stands for
the Java program that lies outside the system.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!--\s*readme-test:\s*(\w+)\s*(.*?)\s*-->\s*$")
KINDS = ("text", "skip", "server", "background", "run")
EXAMPLE_PORT = "5433"
SERVER_UP = "listening on 127.0.0.1:"
WAIT_TICKS = 600  # tenths of a second a server may take to listen

# The Java program lies outside the system: its stand-in runs until the same
# command with -q (the service's stop command) ends it.
JAVA_STAND_IN = """#!/bin/sh
pidfile=%s
case " $* " in
  *" -q "*) [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null; exit 0 ;;
esac
echo $$ >"$pidfile"
exec sleep 600
"""


def blocks(path):
    """(line number, kind, reason, text) of every code block of the file."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    i = 0

    def marker_before(start):
        j = start - 1
        while j >= 0 and lines[j].strip() == "":
            j -= 1
        m = MARKER.match(lines[j].strip()) if j >= 0 else None
        if m is None:
            return "run", ""
        if m.group(1) not in KINDS:
            sys.exit("%s:%d: unknown readme-test kind %r" % (path, j + 1, m.group(1)))
        return m.group(1), m.group(2)

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            kind, reason = marker_before(i)
            found.append((i + 2, kind, reason, "\n".join(lines[i + 1:end])))
            i = end + 1
            continue
        if line.startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or (
                    lines[end].strip() == "" and end + 1 < len(lines)
                    and lines[end + 1].startswith("    "))):
                end += 1
            kind, reason = marker_before(i)
            text = "\n".join(l[4:] for l in lines[i:end])
            found.append((i + 1, kind, reason, text))
            i = end
            continue
        i += 1
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def localised(text, tree, port):
    text = re.sub(r"(\$PWD/)?build/test/", lambda m: tree.rstrip("/") + "/", text)
    text = re.sub(r"(\$PWD/)?build/Tarnfield\.bundle",
                  lambda m: os.path.join(tree, "Tarnfield.bundle"), text)
    return re.sub(r"\b%s\b" % EXAMPLE_PORT, str(port), text)


def script_for(name, found, args, work, port):
    """The bash script that runs the file's command blocks."""
    out = [
        "set -eu",
        "background=()",
        "servers=()",
        "stop_all() {",
        "  local status=0 pid",
        "  for pid in \"${background[@]}\"; do kill -TERM -- \"-$pid\" 2>/dev/null || true; done",
        "  for pid in \"${background[@]}\"; do",
        "    if [[ \" ${servers[*]} \" == *\" $pid \"* ]]; then",
        "      wait \"$pid\" || { echo \"server $pid did not stop cleanly\" >&2; status=1; }",
        "    else wait \"$pid\" || true; fi",
        "  done",
        "  background=()",
        "  return $status",
        "}",
        "trap 'stop_all || true' EXIT",
        "isql() { LD_PRELOAD=%s command isql \"$@\"; }" % shlex_quote(args.preload),
    ]
    n = 0
    for line, kind, reason, text in found:
        where = "%s:%d" % (name, line)
        if kind in ("text", "skip"):
            continue
        body = localised(text, args.tree, port)
        out.append("cd %s" % shlex_quote(args.source))
        out.append("echo %s" % shlex_quote("== %s (%s)" % (where, kind)))
        if kind == "run":
            out.append(body)
            continue
        n += 1
        log = os.path.join(work, "background.%d.out" % n)
        # A session of its own, so that the stop reaches all it started.
        out.append("setsid bash -c %s >%s 2>&1 </dev/null &" % (shlex_quote(body), shlex_quote(log)))
        out.append("background+=($!)")
        if kind == "server":
            out.append("servers+=($!)")
            out.append("for _ in $(seq %d); do grep -q %s %s && break; sleep 0.1; done"
                       % (WAIT_TICKS, shlex_quote(SERVER_UP), shlex_quote(log)))
            out.append("grep %s %s || { cat %s >&2; echo %s >&2; exit 1; }"
                       % (shlex_quote(SERVER_UP), shlex_quote(log), shlex_quote(log),
                          shlex_quote("%s: the server did not start" % where)))
    out.append("trap - EXIT")
    out.append("stop_all")
    return "\n".join(out) + "\n"


def shlex_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.tree = os.path.abspath(args.tree)
    failed = []
    for name in args.files:
        found = blocks(os.path.join(args.source, name))
        for line, kind, reason, text in found:
            first = text.strip().split("\n")[0][:70]
            print("%s:%d %-10s %s%s" % (name, line, kind, first,
                                         "  [" + reason + "]" if reason else ""))
        work = tempfile.mkdtemp(prefix="readme-test.")
        try:
            bin_dir = os.path.join(work, "bin")
            os.mkdir(bin_dir)
            java = os.path.join(bin_dir, "java")
            with open(java, "w") as f:
                f.write(JAVA_STAND_IN % os.path.join(work, "java.pid"))
            os.chmod(java, 0o755)
            env = dict(os.environ)
            env.update({
                "HOME": work, "ODBCSYSINI": work, "ODBCINI": os.path.join(work, "odbc.ini"),
                "VO_TMPDIR": work, "TMPDIR": work,
                "TARNW_ODBC_HOME": os.path.join(args.tree, "Tarnfield.bundle"),
                "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
                "ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "print_stacktrace=1",
            })
            script = script_for(name, found, args, work, free_port())
            r = subprocess.run(["bash", "-c", script], env=env, cwd=args.source,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=None)
            sys.stdout.write(r.stdout.decode("utf-8", "replace"))
            if r.returncode != 0:
                failed.append(name)
                print("FAILED: %s (status %d)" % (name, r.returncode))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit("command blocks failed in: " + ", ".join(failed))
    print("every command block ran")


if __name__ == "__main__":
    main()
