"""Runs a command on a virtual X server and a D-Bus session of its own.

Usage: on_private_display.py COMMAND [ARG...]
Unlike xvfb-run -a, which can race another run for the same display number,
the X server picks a free display itself (-displayfd) and reports it.
Exit status: the command's.
"""

import os
import subprocess
import sys


def main():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reported:
        display = reported.readline().strip()
    if not display:
        print("on_private_display: Xvfb did not start", file=sys.stderr)
        return 1
    try:
        env = dict(os.environ, DISPLAY=":" + display)
        return subprocess.call(["dbus-run-session", "--"] + sys.argv[1:], env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
