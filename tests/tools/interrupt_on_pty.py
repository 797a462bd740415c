#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and interrupts it part way, as a person
at a terminal would: once DIR holds at least N files ending in SUFFIX, it sends
the interrupt (Ctrl-C typed on the terminal, or SIGTERM to the command), and as
many more as asked, GAP seconds apart; or, with --remove, it removes DIR as a
person might while the command writes there. Prints what the terminal showed
to TRANSCRIPT and the command's exit status on standard output ("exit 130
sent 1": one interrupt sent).

  interrupt_on_pty.py [--term | --remove] [--count K] [--gap S] [--timeout S]
                      DIR SUFFIX N TRANSCRIPT -- COMMAND...
"""
import argparse
import os
import pty
import select
import shutil
import signal
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--term", action="store_true", help="SIGTERM instead of Ctrl-C on the terminal")
    parser.add_argument("--remove", action="store_true", help="remove DIR instead of interrupting")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--gap", type=float, default=0.0)
    parser.add_argument("--timeout", type=float, default=50.0)
    parser.add_argument("dir")
    parser.add_argument("suffix")
    parser.add_argument("files", type=int)
    parser.add_argument("transcript")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = bytearray()
    sent = 0
    next_at = None
    start = time.monotonic()
    status = None
    while status is None:
        ready, _, _ = select.select([master], [], [], 0.01)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            shown += data
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            break
        now = time.monotonic()
        if now - start > args.timeout:
            os.kill(pid, signal.SIGKILL)
            continue
        if sent == 0 and next_at is None:
            try:
                count = sum(1 for n in os.listdir(args.dir) if n.endswith(args.suffix))
            except OSError:
                count = 0
            if count >= args.files:
                next_at = now
        if next_at is not None and sent < args.count and now >= next_at:
            if args.remove:
                # Files the command makes meanwhile may keep it for a moment.
                while os.path.exists(args.dir):
                    shutil.rmtree(args.dir, ignore_errors=True)
            elif args.term:
                os.kill(pid, signal.SIGTERM)
            else:
                os.write(master, b"\x03")
            sent += 1
            next_at = now + args.gap
    # What the terminal still holds.
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            break
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        shown += data
    with open(args.transcript, "wb") as f:
        f.write(bytes(shown))
    if os.WIFEXITED(status):
        print("exit %d sent %d" % (os.WEXITSTATUS(status), sent))
    else:
        print("signal %d sent %d" % (os.WTERMSIG(status), sent))


if __name__ == "__main__":
    sys.exit(main())
