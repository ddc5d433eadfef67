"""The memory of a whole pass does not grow with the package: passes with a
package of about 300 KB and one of 200 MiB, alternating, each a full update
(version file, download, signature check, the package run and deleted), by
the test build whose package limit is 256 MiB. The peak resident memory of
each run is the program's process's VmHWM, read until it ends; the row fails when the large package's median peak lies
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


def vm_hwm_kib(pid):
    """The process's own peak resident memory so far (VmHWM), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def wait_with_peak(h, process, timeout, package_file):
    """The exit code and the last VmHWM read of a process, read every 10 ms
    until it ends (the peak comes before the package runs, and the pass then
    waits for the package, so the last reading holds it), and the first
    reading once the package is in place, at the end of its download (for
    the log only: the signature check starts at once). wait4's figure is no
    substitute: it counts the package's process, a child that Wine reaps."""
    deadline = time.monotonic() + timeout
    peak = downloaded = None
    while time.monotonic() < deadline:
        reading = vm_hwm_kib(process.pid)
        if reading is not None:
            peak = reading
            if downloaded is None and os.path.exists(package_file):
                downloaded = reading
        if process.poll() is not None:
            check(peak is not None, "no VmHWM was read")
            return process.returncode, peak, downloaded
        time.sleep(0.01)
    raise E2EFailure(f"the program did not end within {timeout} s", h.probe.run("state", allow_failure=True))


def runs_the_exe(pid, exe):
    """Whether process `pid` is the program itself (Wine's loader runs the exe
    in the process it was started as, once it has exec'd itself)."""
    for _ in range(100):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if os.path.basename(exe).encode() in f.read():
                    return True
        except OSError:
            return False
        time.sleep(0.02)
    return False


def one_pass(h, package):
    """One update pass that fetches and runs `package`: its peak in MiB."""
    world = World(h, UpdateCase("memory"))
    h.registry.set_product({PATH_VALUE: RegValue.sz(world.install_path)})
    body = world.package_bytes(package)
    update = h.server("localhost", UPDATE_PORT, serve_version(world.version))
    download = h.server("127.0.0.1", DOWNLOAD_PORT, served(body))
    try:
        program = start_in(h, world.cwd_dir)
        check(runs_the_exe(program.process.pid, h.exe), "the process read is not the program's")
        code, peak_kib, downloaded_kib = wait_with_peak(h, program.process, 40, world.package_file)
    finally:
        update.stop()
        download.stop()
    expect_equal(code, 0, f"exit code of the pass with {package}")
    expect_equal(len(download.requests), 2, f"requests for {package}")
    check_tree(world, updated_files(world))
    return peak_kib / 1024, (downloaded_kib or 0) / 1024, len(body)


def span(values):
    return f"{statistics.median(values):.1f} MiB ({min(values):.1f}-{max(values):.1f})"


def flow_memory(h, case):
    check(h.large_package_exe, "the row needs the test build with a 256 MiB package limit (--large-package-exe)")
    h.exe = h.large_package_exe
    peaks = {package: [] for package in PACKAGES}
    for round_ in range(case.rounds):
        for package in PACKAGES if round_ % 2 == 0 else reversed(PACKAGES):
            peak, downloaded, size = one_pass(h, package)
            peaks[package].append(peak)
            print(f"round {round_ + 1} {package} ({size} bytes): peak {peak:.1f} MiB "
                  f"({downloaded:.1f} MiB when the package was in place)", flush=True)
    small, large = (statistics.median(peaks[p]) for p in PACKAGES)
    for package in PACKAGES:
        print(f"{package}: peak {span(peaks[package])}")
    print(f"large - small: {large - small:.1f} MiB (medians; at most {MOST_ABOVE_MIB})")
    check(large - small <= MOST_ABOVE_MIB,
          f"a 200 MiB package raises the pass's peak by {large - small:.1f} MiB, more than {MOST_ABOVE_MIB}")


FLOWS["memory"] = flow_memory

CASES = [MemoryCase("memory_pass_large_package", rounds=int(os.environ.get("DRAVENOR_MEMORY_ROUNDS", "3")))]
