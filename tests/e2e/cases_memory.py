"""The memory of a whole pass does not grow with the package: passes with a
package of about 300 KB and one of 200 MiB, alternating, each a full update
(version file, download, signature check, the package run and deleted), by
the test build whose package limit is 256 MiB. The peak resident memory of
each run is the program's process's VmHWM at its end (the figure wait4 gives
for that process); the row fails when the large package's median peak lies
more than 24 MiB above the small one's. Every run must also end as a good
update: exit code 0, the pattern written, nothing else left."""

import os
import statistics
import time
from dataclasses import dataclass

from e2e_fixture import DOWNLOAD_PORT, PATH_VALUE, UPDATE_PORT, E2EFailure, RegValue, check, expect_equal
from e2e_update_support import UpdateCase, World, check_tree, serve_version, served, start_in, updated_files
from flows import FLOWS

MOST_ABOVE_MIB = 24
PACKAGES = ("padded-300kb", "padded-200mib")


@dataclass
class MemoryCase:
    name: str
    rounds: int = 3
    flow: str = "memory"


def wait_with_peak(h, process, timeout):
    """The exit code and peak resident memory (KiB) of a child process, from
    wait4 (the child is reaped here, so Popen is told its exit code)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage.ru_maxrss
        time.sleep(0.02)
    raise E2EFailure(f"the program did not end within {timeout} s", h.probe.run("state", allow_failure=True))


def one_pass(h, package):
    """One update pass that fetches and runs `package`: its peak in MiB."""
    world = World(h, UpdateCase("memory"))
    h.registry.set_product({PATH_VALUE: RegValue.sz(world.install_path)})
    body = world.package_bytes(package)
    update = h.server("localhost", UPDATE_PORT, serve_version(world.version))
    download = h.server("127.0.0.1", DOWNLOAD_PORT, served(body))
    try:
        program = start_in(h, world.cwd_dir)
        with open(f"/proc/{program.process.pid}/cmdline", "rb") as f:
            command = f.read()
        check(os.path.basename(h.exe).encode() in command, "the process read is not the program's",
              command.replace(b"\0", b" "))
        code, peak_kib = wait_with_peak(h, program.process, 40)
    finally:
        update.stop()
        download.stop()
    expect_equal(code, 0, f"exit code of the pass with {package}")
    expect_equal(len(download.requests), 2, f"requests for {package}")
    check_tree(world, updated_files(world))
    return peak_kib / 1024, len(body)


def span(values):
    return f"{statistics.median(values):.1f} MiB ({min(values):.1f}-{max(values):.1f})"


def flow_memory(h, case):
    check(h.large_package_exe, "the row needs the test build with a 256 MiB package limit (--large-package-exe)")
    h.exe = h.large_package_exe
    peaks = {package: [] for package in PACKAGES}
    for round_ in range(case.rounds):
        for package in PACKAGES if round_ % 2 == 0 else reversed(PACKAGES):
            peak, size = one_pass(h, package)
            peaks[package].append(peak)
            print(f"round {round_ + 1} {package} ({size} bytes): peak {peak:.1f} MiB", flush=True)
    small, large = (statistics.median(peaks[p]) for p in PACKAGES)
    for package in PACKAGES:
        print(f"{package}: peak {span(peaks[package])}")
    print(f"large - small: {large - small:.1f} MiB (medians; at most {MOST_ABOVE_MIB})")
    check(large - small <= MOST_ABOVE_MIB,
          f"a 200 MiB package raises the pass's peak by {large - small:.1f} MiB, more than {MOST_ABOVE_MIB}")


FLOWS["memory"] = flow_memory

CASES = [MemoryCase("memory_pass_large_package", rounds=int(os.environ.get("DRAVENOR_MEMORY_ROUNDS", "3")))]
