"""The window answers the user at every moment of a pass. Real input events
(xdotool: the X server's own pointer and keyboard, as a user's hand gives
them) during a slow package download and during the signature check: a drag
of the title bar, the minimise box, a restore, a click on the frame, then a
close by the close box, Alt+F4 or the system menu. Each row asserts what the
window did, the exit code, the time from the closing event to the process's
end, and that nothing of the transfer was saved and no package ran.

The window's parts are found through its own WM_NCHITTEST answers (the
probe's locate step), so the points follow whatever frame Wine draws."""

import os
import subprocess
import time
from dataclasses import dataclass, field

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL3, UPDATE_PORT, check, expect_equal, texts_of
from e2e_update_support import (DOWNLOADING, VERSION_GET, VERSION_HEAD, UpdateCase, _prepare, _servers,
                                _wait_until, check_tree, package_get, package_head, serve_package, serve_version,
                                start_in)
from flows import FLOWS

CANCELLED = 2
# From the closing event to the end of the process (the window goes first).
CLOSE_LIMIT_S = 1.0
# The test package in 1 KiB pieces 100 ms apart: about 10 KB/s, well above the
# low-speed limit, some twenty seconds of transfer for the user's actions. A
# case ends at its close, so the length costs no time; at half of it, a
# loaded machine's actions (each look at the window is a probe run) once
# came after the last byte.
SLOW_PACKAGE = dict(chunk=1024, pause=0.1)
# How long a drag holds the title bar: at the trickle's speed, longer than one
# progress step of 32768 bytes takes, so the gauge must move meanwhile.
HOLD_S = 4.0


def xdotool(*args):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, timeout=15)
    check(result.returncode == 0, f"xdotool {' '.join(map(str, args))} failed", result.stderr.decode(errors="replace"))


class User:
    """Real input on the X display the Wine session runs on."""

    def __init__(self, h):
        self.h = h

    def locate(self, part):
        found = self.h.probe.run(f"locate={part}")[0]
        return found["x"], found["y"]

    def state(self):
        return self.h.probe.run("state")[0]["window"]

    def point_at(self, part):
        x, y = self.locate(part)
        # No --sync: it waits for ever when the pointer is already there.
        xdotool("mousemove", x, y)
        time.sleep(0.1)
        return x, y

    def click(self, repeat=1):
        xdotool("click", "--repeat", repeat, "--delay", 80, 1)

    def keys(self, *keys):
        for k in keys:
            xdotool("key", k)
            time.sleep(0.15)

    def wait_for(self, what, condition, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            window = self.state()
            if condition(window):
                return window
            time.sleep(0.1)
        raise AssertionError(f"the window did not {what} within {timeout} s: {self.state()}")


def gauge_percent(h):
    texts = texts_of(h.probe.run("state")[0])
    return int(texts[GAUGE].rstrip("%")), texts[LABEL3]


# ---------------------------------------------------------------- actions
# A move acts as the user and checks that the window did what was asked. A
# close gets the pointer or the focus where it must be and returns the one
# input event that closes, which the flow times to the process's end.

def drag_title_bar(user, h):
    """Drags the title bar 120 px right and 80 px down; while the button is
    held (the system's move loop runs on the window's thread) the gauge keeps
    moving; after the release the window stands where it was dropped."""
    before = user.state()["rect"]
    x, y = user.point_at("caption")
    xdotool("mousedown", 1)
    for step in range(1, 7):
        xdotool("mousemove", x + 20 * step, y + round(80 * step / 6))
        time.sleep(0.05)
    first, _ = gauge_percent(h)
    time.sleep(HOLD_S)
    second, line = gauge_percent(h)
    xdotool("mouseup", 1)
    check(line == DOWNLOADING, f"the download ended during the drag: {line!r}")
    check(second > first, f"the gauge stood still while the title bar was held: {first}% then {second}%")
    after = user.wait_for("move", lambda w: (w["rect"]["x"], w["rect"]["y"]) != (before["x"], before["y"]))
    expect_equal((after["rect"]["x"] - before["x"], after["rect"]["y"] - before["y"]), (120, 80),
                 "how far the drag moved the window")
    print(f"dragged; the gauge went from {first}% to {second}% while the title bar was held")


def minimise(user, h):
    user.point_at("min")
    user.click()
    user.wait_for("minimise", lambda w: w["show"] == "minimized")


def restore(user, h):
    """A double click on the minimised window's title restores it."""
    user.point_at("caption")
    user.click(repeat=2)
    user.wait_for("restore", lambda w: w["show"] == "normal" and w["visible"])


def frame_click(user, h):
    """One click on the title bar: the message that once hid the close request behind it."""
    user.point_at("caption")
    user.click()


def close_box(user, h):
    user.point_at("close")
    return user.click


def alt_f4(user, h):
    user.point_at("client")
    user.click()  # the window has the keyboard focus
    return lambda: xdotool("key", "alt+F4")


def system_menu_close(user, h):
    """Alt+Space opens the system menu; its Close is the item of the letter C."""
    user.point_at("client")
    user.click()
    user.keys("alt+space")
    return lambda: xdotool("key", "c")


ACTIONS = {f.__name__: f for f in (drag_title_bar, minimise, restore, frame_click, close_box, alt_f4,
                                   system_menu_close)}


@dataclass
class LivenessCase(UpdateCase):
    # The user's actions in order; the last one closes the window.
    actions: list = field(default_factory=list)
    # When the closing event comes: "download" (the package's transfer is
    # under way) or "check" (the last byte of the package is out: its save
    # and signature check follow within milliseconds).
    during: str = "download"
    flow: str = "liveness"


def _transfer_under_way(servers):
    server = servers[DOWNLOAD_PORT]
    check(_wait_until(lambda: len(server.requests) >= 2 and server.sent >= 16384, 20),
          "the package's transfer never got under way", server.requests, server.sent)


def _transfer_complete(servers, world):
    """The download server has sent the whole package: the pass saves it and
    its signature check begins within milliseconds."""
    server, size = servers[DOWNLOAD_PORT], len(world.package_bytes("loop"))
    check(_wait_until(lambda: server.sent >= size, 20), "the package's transfer never ended", server.sent)


def flow_liveness(h, case):
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    program = start_in(h, world.cwd_dir)
    user = User(h)
    _transfer_under_way(servers)
    *moves, closing = case.actions
    for action in moves:
        ACTIONS[action](user, h)
        check(program.running(), f"the program ended after {action}")
    close = ACTIONS[closing](user, h)
    if case.during == "check":
        _transfer_complete(servers, world)
    started = time.monotonic()
    close()
    code = program.wait(10)
    took = time.monotonic() - started
    print(f"{closing}: the process ended {took * 1000:.0f} ms after the event")
    expect_equal(code, CANCELLED, "exit code")
    check(took <= CLOSE_LIMIT_S, f"the process ended {took:.2f} s after {closing}, expected within {CLOSE_LIMIT_S} s")
    for port, requests in case.requests.items():
        expect_equal(servers[port].requests, requests, f"requests to port {port}")
    check(not os.path.exists(world.ran_log_file), "the package ran")
    expected = dict(case.after(world))
    if case.during == "check" and os.path.exists(world.package_file):
        # The close found the check running, and the check outlasted the
        # pass's grace for letting go of the file: the package stays, whole
        # and never started, for the next pass to remove.
        expected[world.package_file] = world.package_bytes("loop")
        print("the check outlasted the grace: the package stays, never started")
    check_tree(world, expected)


FLOWS["liveness"] = flow_liveness

NOTHING_LEFT = dict(
    update_replies=serve_version("670"),
    requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET], DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
    after=lambda world: {})


def during_download(name, actions):
    return LivenessCase(name, download_replies=serve_package("good", **SLOW_PACKAGE), actions=actions,
                        **NOTHING_LEFT)


CASES = [
    during_download("live_drag_then_close_box", ["drag_title_bar", "close_box"]),
    during_download("live_minimise_restore_then_close_box", ["minimise", "restore", "close_box"]),
    during_download("live_frame_click_then_close_box", ["frame_click", "close_box"]),
    during_download("live_drag_then_alt_f4", ["drag_title_bar", "alt_f4"]),
    during_download("live_alt_f4", ["alt_f4"]),
    during_download("live_system_menu_close", ["system_menu_close"]),
    # The pointer waits on the close box during the download; the click comes
    # as the last byte is sent, so it finds the pass saving the package or
    # checking its signature (the package whose certificates loop, most of a
    # second under Wine), and nothing starts. Had the check ended first, its refusal's error box would
    # disable the window and the click would close nothing. (The wait for the
    # check itself is proven at the Win32 level, where the check can be made
    # to last: SystemPlatformCheck.AStopDuringTheCheckEndsTheWaitAtOnce.)
    LivenessCase("live_close_box_as_the_package_arrives", download_replies=serve_package("loop", chunk=8192, pause=0.1),
                 during="check", actions=["close_box"], **NOTHING_LEFT),
]

