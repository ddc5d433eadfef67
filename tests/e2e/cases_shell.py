"""The window on a screen that is not 96 pixels per inch, end to end."""


from e2e_fixture import GAUGE, LABEL1, LABEL2, LABEL3, PATH_VALUE, TITLE, RegValue, check, expect_equal
from flows import FLOWS, Case, window_looks

# The layout as designed for 96 pixels per inch: outer window size and each
# control's left, top, width and height.
WINDOW_SIZE = (348, 234)
CONTROL_BOUNDS = {
    LABEL1: (16, 16, 280, 13),
    LABEL2: (19, 32, 237, 21),
    GAUGE: (24, 128, 289, 25),
    LABEL3: (19, 56, 238, 21),
}
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def mul_div(value, numerator, denominator):
    """Windows' MulDiv for positive numbers: rounded to the nearest."""
    return (value * numerator + denominator // 2) // denominator


def _set_pixels_per_inch(h, dpi):
    result = h.wine.run(["reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                        timeout=30)
    check(result.returncode == 0, f"cannot set LogPixels to {dpi}", result.stderr)


def _bounds(control):
    r = control["rect"]
    return (r["x"], r["y"], r["w"], r["h"])


def flow_scaled_layout(h, case):
    """Positions and sizes grow by the ratio of the scaled font's text height
    to 13: one ratio for the window and every control. The failing check
    keeps the window up to be read."""
    h.registry.set_product({PATH_VALUE: RegValue.dword(4)})
    _set_pixels_per_inch(h, case.pixels_per_inch)
    try:
        recording = h.recording("error-box", 15000)
        program = h.start()
        check(recording.result()["ok"], "no error box appeared")
        state = h.probe.run("state")[0]
    finally:
        _set_pixels_per_inch(h, 96)
    window = state["window"]
    expect_equal(window["caption"], TITLE, "window caption")
    size = (window["rect"]["w"], window["rect"]["h"])
    # The text height is the font's (a substitute for MS Sans Serif here);
    # find the one that explains the window's size, then every control must
    # follow the same ratio.
    candidates = [t for t in range(14, 40) if tuple(mul_div(v, t, 13) for v in WINDOW_SIZE) == size]
    check(candidates, f"window size {size} is not the 96-DPI size scaled by some text height / 13")
    text_height = candidates[0]
    check(text_height > 13, f"the window was not scaled up (text height {text_height})")
    controls = {c["id"]: c for c in state["window"]["controls"]}
    for control, design in CONTROL_BOUNDS.items():
        expected = tuple(mul_div(v, text_height, 13) for v in design)
        expect_equal(_bounds(controls[control]), expected, f"bounds of control {control} at text height {text_height}")
    expect_equal((window["rect"]["x"], window["rect"]["y"]), (324, 145), "window position (not scaled)")
    h.probe.run("press-ok", "close", "wait-gone")
    expect_equal(program.wait(20), 1, "exit code after the failure")


FLOWS["scaled_layout"] = flow_scaled_layout

_case = Case("scaled_layout_144_dpi", "scaled_layout")
_case.pixels_per_inch = 144
CASES = [_case]


# ------------------------------------------------ a long download's window

DOWNLOADING = "下載病毒碼中..."


def flow_answers_while_downloading(h, case):
    """While a slow package download holds the program's only thread, the
    window still answers the system's "are you alive" message (so Windows
    does not mark it Not Responding), and the pass ends normally."""
    from e2e_fixture import DOWNLOAD_PORT, UPDATE_PORT, RegValue as Value
    from e2e_update_support import manifest_path, serve_version, served

    install = h.install_dir()
    h.registry.set_product({PATH_VALUE: Value.sz(install.windows)})
    with open(manifest_path(h.exe)) as f:
        import json
        package = open(json.load(f)["good"], "rb").read()
    h.server("localhost", UPDATE_PORT, serve_version("670"))
    # The test package (about 200 KB) in 8 KiB pieces every 250 ms: some 6 s of transfer.
    h.server("127.0.0.1", DOWNLOAD_PORT, served(package, chunk=8192, pause=0.25))
    program = h.start()
    answers = []
    for texts, window in window_looks(h, program, 30):
        percent = int(texts[GAUGE].rstrip("%"))
        if texts[LABEL3] == DOWNLOADING and 0 < percent < 100:
            answers.append((percent, window["responsive"]))
    check(len(answers) >= 2, f"fewer than two looks at the window during the transfer: {answers}")
    check(all(responsive for _p, responsive in answers), f"the window did not answer during the transfer: {answers}")
    expect_equal(program.wait(30), 0, "exit code after the update")


FLOWS["answers_while_downloading"] = flow_answers_while_downloading
CASES.append(Case("window_answers_during_long_download", "answers_while_downloading"))
