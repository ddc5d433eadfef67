"""Puts an end-to-end case into a lane of the Wine session.

scripts/with-wine makes lanes: each a prefix, an X display and (as root) a
network namespace of its own, in which the lane's wineserver runs. Cases in
two lanes share no test port, registry key or screen, so CTest may run one
case per lane at a time. CTest names the lane it gave a case through its
resource allocation (the `wine_lanes` resource); without one, every case asks
for lane 0. A lock file per lane keeps one case per lane whatever CTest does.
"""

import fcntl
import os
import sys

_ENTERED = "DRAVENOR_WINE_LANE_ENTERED"


def _lane_asked_for():
    """The lane CTest allocated ("id:1,slots:1"), else 0."""
    for index in range(int(os.environ.get("CTEST_RESOURCE_GROUP_COUNT", "0"))):
        if os.environ.get(f"CTEST_RESOURCE_GROUP_{index}") != "wine_lanes":
            continue
        allocation = os.environ.get(f"CTEST_RESOURCE_GROUP_{index}_WINE_LANES", "")
        fields = dict(part.split(":", 1) for part in allocation.split(",") if ":" in part)
        return int(fields.get("id", "0"))
    return 0


def _read_env(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            if name:
                values[name] = value
    return values


def enter_lane():
    """Takes a lane and re-runs this script inside it; returns at once when
    already inside one, or when the session has no lanes (the session's own
    prefix and display are then used)."""
    lanes_dir = os.environ.get("DRAVENOR_WINE_LANES_DIR")
    if not lanes_dir or os.environ.get(_ENTERED):
        return
    count = int(os.environ.get("DRAVENOR_WINE_LANE_COUNT", "1"))
    lane = os.path.join(lanes_dir, str(_lane_asked_for() % count))
    # Held until the case's process ends: the descriptor survives the exec.
    lock = os.open(os.path.join(lane, "lock"), os.O_RDWR)
    fcntl.flock(lock, fcntl.LOCK_EX)
    os.set_inheritable(lock, True)
    settings = _read_env(os.path.join(lane, "env"))
    netns_pid = settings.pop("DRAVENOR_WINE_NETNS_PID", "")
    env = dict(os.environ, **settings, **{_ENTERED: os.path.basename(lane)})
    command = [sys.executable, *sys.argv]
    if netns_pid:
        command = ["nsenter", "-t", netns_pid, "-n", "--", *command]
    sys.stdout.flush()
    os.execvpe(command[0], command, env)
