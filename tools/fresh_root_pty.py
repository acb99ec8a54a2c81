#!/usr/bin/env python3
"""Plays a newcomer's 80x24 terminal with no display for tools/fresh_root.sh.

tools/fresh_root_pty.py INSIDE ROOT USER COMMAND runs INSIDE ROOT USER COMMAND
(tools/fresh_root_inside.sh, in namespaces of its own) in a pseudo-terminal
of 80 columns and 24 rows that answers none of the program's questions, as a
plain text terminal would not. It waits for the viewer to draw the picture in
coloured symbols on the alternate screen, strikes one key once the drawing
has stopped, and wants the terminal given back and the whole command to end
with status 0. The output is copied to standard output as it comes.
"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

COLUMNS, ROWS = 80, 24
# The whole command: the packages' install and the build come first.
COMMAND_DEADLINE = 20 * 60
# How long the drawing must have stopped before the key is struck.
QUIET = 1.0
# How long the picture may take after the alternate screen: the viewer
# waits for the terminal's answers (up to 1.5 s for one that never answers)
# before it draws in symbols.
DRAW_DEADLINE = 30
# After the key, the time the viewer and the command have to end.
END_DEADLINE = 20
# Cells the picture must at least colour: most of an 80x24 screen.
MIN_COLOURED_CELLS = 40 * 12

ALTERNATE_SCREEN = b"\x1b[?1049h"
MAIN_SCREEN = b"\x1b[?1049l"
BANNER = b"Tarnwick GIF Viewer"


def fail(why):
    sys.stdout.flush()
    print(f"\nfresh-root pty: {why}", file=sys.stderr)
    sys.exit(1)


def coloured_cells(output):
    """The symbols drawn in colour: each SGR sequence that sets a colour
    (24-bit, 256 or 16 colours; not a bare reset) starts a run of cells."""
    return sum(1 for sgr in re.findall(rb"\x1b\[([0-9;]*)m", output) if sgr not in (b"", b"0"))


def main():
    inside, root, user, command = sys.argv[1:5]
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX", "STY")}
        env["TERM"] = "xterm-256color"
        os.execvpe("unshare", ["unshare", "--mount", "--pid", "--fork", "--kill-child",
                               "--propagation", "private", inside, root, user, command], env)
    output = bytearray()
    started = time.monotonic()
    picture_from = None  # where the alternate screen began in the output
    picture_shown_at = 0.0  # when it came
    last_output = time.monotonic()
    key_struck_at = None
    status = None
    while status is None:
        now = time.monotonic()
        if key_struck_at is None and now - started > COMMAND_DEADLINE:
            fail(f"no picture after {COMMAND_DEADLINE} s")
        if key_struck_at is not None and now - key_struck_at > END_DEADLINE:
            fail(f"the command had not ended {END_DEADLINE} s after the key")
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if chunk:
                output += chunk
                sys.stdout.buffer.write(chunk)
                sys.stdout.flush()
                last_output = time.monotonic()
                if picture_from is None and BANNER in output:
                    at = output.find(ALTERNATE_SCREEN, output.find(BANNER))
                    if at >= 0:
                        picture_from = at
                        picture_shown_at = time.monotonic()
                continue
        done, wait_status = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(wait_status)
            break
        if key_struck_at is None and picture_from is not None and time.monotonic() - last_output > QUIET:
            drawn = coloured_cells(bytes(output[picture_from:]))
            if drawn < MIN_COLOURED_CELLS:
                if time.monotonic() - picture_shown_at < DRAW_DEADLINE:
                    continue
                fail(f"the picture's screen has only {drawn} coloured runs of symbols after {DRAW_DEADLINE} s, "
                     f"wanted {MIN_COLOURED_CELLS}")
            print(f"\nfresh-root pty: the picture is drawn ({drawn} coloured runs); striking a key", flush=True)
            os.write(fd, b"q")
            key_struck_at = time.monotonic()
    try:
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            output += chunk
            sys.stdout.buffer.write(chunk)
    except OSError:
        pass
    if picture_from is None:
        fail(f"the command ended with status {status} before the viewer showed a picture")
    if key_struck_at is None:
        fail(f"the viewer ended with status {status} before a key was struck")
    if MAIN_SCREEN not in output[picture_from:]:
        fail("the viewer did not give the main screen back")
    if status != 0:
        fail(f"the command ended with status {status} after the key, wanted 0")
    print("\nfresh-root pty: the picture was drawn and a key ended it with status 0", flush=True)


if __name__ == "__main__":
    main()
