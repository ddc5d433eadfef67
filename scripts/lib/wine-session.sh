# Sourced by scripts that need Wine: starts and stops a private session.
#
#   wine_session_start [--real-display]
#       Starts Xvfb on a free display (or, with --real-display and $DISPLAY set,
#       uses that display), builds a template prefix in a temporary folder
#       (wineboot, fonts, registry settings), copies it to the session's prefix
#       and keeps one wineserver alive for that prefix.
#       Exports: WINEPREFIX DISPLAY WINEDEBUG WINEDLLOVERRIDES
#                DRAVENOR_WINE64 DRAVENOR_WINESERVER
#                DRAVENOR_WINE_TEMPLATE   a ready prefix; cp -a it for a private one
#                DRAVENOR_WINE_SESSION_DIR  scratch space that is removed at the end
#                                           (private prefixes belong in $DIR/private/)
#       And lanes for the end-to-end cases ($DRAVENOR_WINE_LANES of them, default 2;
#       1 where no network namespace can be made): each lane is a prefix of its
#       own, an Xvfb of its own and, as root, a network namespace of its own
#       (loopback up) in which its wineserver runs, so that cases in two lanes
#       never share a test port, a registry key or a screen.
#       Exports: DRAVENOR_WINE_LANES_DIR  $DIR/<n>/env holds the lane's WINEPREFIX,
#                                         DISPLAY and DRAVENOR_WINE_NETNS_PID
#                DRAVENOR_WINE_LANE_COUNT
#   wine_session_stop
#       Stops every wineserver of the session's prefixes and lanes, the Xvfbs and
#       the lanes' namespace holders it started, by PID, and removes the
#       temporary folder. Safe to call twice.
#
# Works as root without any display. Needs: wine wine64 xvfb fonts-wqy-microhei.

DRAVENOR_WINE64=/usr/lib/wine/wine64
DRAVENOR_WINESERVER=/usr/lib/wine/wineserver64

_wine_session_log() { echo "wine-session: $*" >&2; }

# Chinese glyphs for the dialog and UI fonts come from WenQuanYi Micro Hei
# through font linking: the Latin look of each font stays, missing glyphs fall
# back to the linked font instead of showing boxes.
_WINE_SESSION_LINKED_FONTS=(
    "MS Sans Serif" "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2"
    "Tahoma" "Arial" "Segoe UI" "System" "Courier New" "Times New Roman"
)
_WINE_SESSION_CJK_LINK="wqy-microhei.ttc,WenQuanYi Micro Hei"

# hex(7) data of a REG_MULTI_SZ holding one string, as regedit expects it.
_wine_session_multi_sz_hex() {
    { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0\0\0'; } |
        od -An -v -tx1 | tr -s ' \n' ',,' | sed 's/^,//; s/,$//'
}

# Every setting of the test prefix in one .reg file: one regedit run instead of
# many `reg add` calls (each costs a process start).
_wine_session_write_reg() {
    local out="$1" font
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        # Without a window manager, destroying a managed window stalls ~2 s.
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n"Decorated"="Y"\r\n\r\n'
        # A crashing test program must fail its test, not wait on a dialog.
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
        # No desktop menu entries or file associations from the test prefix.
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"winemenubuilder.exe"=""\r\n\r\n'
        # A direct connection without automatic proxy detection (Wine's default
        # without this value is detection on): no test waits on the network's WPAD.
        printf '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections]\r\n'
        printf '"DefaultConnectionSettings"=hex:46,00,00,00,00,00,00,00,01,00,00,00%s\r\n\r\n' "$(printf ',00%.0s' $(seq 1 44))"
        printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
        for font in "${_WINE_SESSION_LINKED_FONTS[@]}"; do
            printf '"%s"=hex(7):%s\r\n' "$font" "$(_wine_session_multi_sz_hex "$_WINE_SESSION_CJK_LINK")"
        done
        printf '\r\n'
    } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$out"
}

# Waits (bounded) until a wineserver for $WINEPREFIX no longer runs.
_wine_session_wait_server_gone() {
    timeout 20 "$DRAVENOR_WINESERVER" -w 2>/dev/null
}

# Claims a display number with a lock file of our own, as X servers do
# (/tmp/.X<n>-lock, made only if absent, holding the claimer's PID); sets
# _WINE_SESSION_CLAIMED. Xvfb here makes no lock file, and left to pick a
# number itself (-displayfd alone) it judges a number free by its socket
# only and replaces it: two sessions at once on one machine took each
# other's displays. A number whose socket exists is skipped; a lock whose
# claimer is gone is taken over.
_wine_session_claim_display() {
    local n lock owner
    # Makes lock file $1 only if it is absent (noclobber).
    _wine_session_make_lock() { (set -C; printf '%10d\n' "$$" >"$1") 2>/dev/null; }
    for n in $(seq 90 189); do
        [ -e "/tmp/.X11-unix/X$n" ] && continue
        lock="/tmp/.X$n-lock"
        if ! _wine_session_make_lock "$lock"; then
            owner=$(tr -d '[:space:]' <"$lock" 2>/dev/null)
            [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null && continue
            rm -f "$lock"
            _wine_session_make_lock "$lock" || continue
        fi
        _WINE_SESSION_LOCKS+=("$lock")
        _WINE_SESSION_CLAIMED=$n
        return 0
    done
    _wine_session_log "no free display number"
    return 1
}

# Starts an Xvfb whose files go to folder $1, on a display number claimed
# first; sets _WINE_SESSION_NEW_DISPLAY.
_wine_session_start_xvfb_in() {
    local dir="$1" fdfile="$1/xvfb.display" pid i attempt
    for attempt in 1 2 3; do
        _wine_session_claim_display || return 1
        : >"$fdfile"
        # -displayfd: Xvfb writes the number once it accepts clients, which
        # is all that is waited for. The socket is a file (no abstract
        # socket), so it serves every network namespace.
        Xvfb ":$_WINE_SESSION_CLAIMED" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
            -nolisten unix-abstract 3>"$fdfile" >"$dir/xvfb.log" 2>&1 </dev/null &
        pid=$!
        _WINE_SESSION_PIDS+=("$pid")
        for i in $(seq 1 100); do
            if [ -s "$fdfile" ]; then
                _WINE_SESSION_NEW_DISPLAY=":$_WINE_SESSION_CLAIMED"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        # A server of another kind may hold the number without a socket
        # file: the next number, a few times.
        kill "$pid" 2>/dev/null
        _wine_session_log "Xvfb did not start on :$_WINE_SESSION_CLAIMED:"; cat "$dir/xvfb.log" >&2
    done
    return 1
}

_wine_session_build_template() {
    local template="$1" reg="$DRAVENOR_WINE_SESSION_DIR/settings.reg"
    mkdir -p "$template"
    _wine_session_write_reg "$reg"
    (
        export WINEPREFIX="$template"
        "$DRAVENOR_WINESERVER" -p
        "$DRAVENOR_WINE64" wineboot --init >"$DRAVENOR_WINE_SESSION_DIR/wineboot.log" 2>&1
        "$DRAVENOR_WINE64" regedit /S "Z:${reg//\//\\}" >>"$DRAVENOR_WINE_SESSION_DIR/wineboot.log" 2>&1
        # Debian's Wine does not find its own fonts in its data folder; from
        # the prefix's font folder it does. Only the symbol fonts: Marlett draws
        # the caption buttons. Wine's bitmap MS Sans Serif and its Tahoma would
        # take over the dialog fonts and bypass the CJK font link (boxes again).
        local font
        for font in marlett symbol webdings wingding; do
            [ -e "/usr/share/wine/fonts/$font.ttf" ] &&
                ln -sf "/usr/share/wine/fonts/$font.ttf" "$template/drive_c/windows/Fonts/"
        done
        # Ending the server writes the registry to disk: the template is then
        # complete and can be copied.
        "$DRAVENOR_WINESERVER" -k
        _wine_session_wait_server_gone
    )
}

wine_session_start() {
    local real_display=0
    [ "${1:-}" = "--real-display" ] && real_display=1
    DRAVENOR_WINE_SESSION_DIR="$(mktemp -d "${TMPDIR:-/tmp}/dravenor-wine.XXXXXX")"
    mkdir -p "$DRAVENOR_WINE_SESSION_DIR/private"
    export DRAVENOR_WINE_SESSION_DIR DRAVENOR_WINE64 DRAVENOR_WINESERVER
    export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe="
    export WINEARCH=win64
    _WINE_SESSION_PIDS=()
    _WINE_SESSION_LOCKS=()
    if [ "$real_display" = 1 ] && [ -n "${DISPLAY:-}" ]; then
        _wine_session_log "using display $DISPLAY"
    else
        _wine_session_start_xvfb_in "$DRAVENOR_WINE_SESSION_DIR" || { wine_session_stop; return 1; }
        export DISPLAY="$_WINE_SESSION_NEW_DISPLAY"
    fi
    export DRAVENOR_WINE_TEMPLATE="$DRAVENOR_WINE_SESSION_DIR/template"
    _wine_session_build_template "$DRAVENOR_WINE_TEMPLATE" || {
        _wine_session_log "prefix set-up failed:"; cat "$DRAVENOR_WINE_SESSION_DIR/wineboot.log" >&2
        wine_session_stop; return 1
    }
    export WINEPREFIX="$DRAVENOR_WINE_SESSION_DIR/prefix"
    _wine_session_serve "$DRAVENOR_WINE_TEMPLATE" "$WINEPREFIX"
    _wine_session_start_lanes || { wine_session_stop; return 1; }
}

# Copies template $1 to prefix $2 and serves it, in the calling shell's network
# namespace and with its $DISPLAY.
_wine_session_serve() {
    local template="$1"
    export WINEPREFIX="$2"
    cp -a "$template" "$WINEPREFIX"
    # One persistent wineserver for the whole session: each program then
    # starts fast instead of paying for a server start and shutdown. Wine's
    # sockets are made by the wineserver, so its network namespace is theirs.
    "$DRAVENOR_WINESERVER" -p
    # Wine starts its background services (services.exe, explorer.exe, ...)
    # with the first program, and they inherit that program's output. Started
    # here with /dev/null, they hold no pipe of a caller that waits for the end
    # of a program's output (CTest's test discovery would wait until its time-out).
    "$DRAVENOR_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
    # The same holds for the desktop process (explorer.exe /desktop): started
    # by the first program that needs the desktop, it inherits that program's
    # output and lives as long as any program uses the desktop, so a caller
    # reading a short program's output to its end would wait for every later
    # window to close. Started here, detached, it serves the whole session;
    # start.exe waiting for it keeps the desktop in use until the session ends;
    # wineserver -k ends both.
    "$DRAVENOR_WINE64" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    local i
    for i in $(seq 1 100); do
        _wine_session_desktop_running && break
        sleep 0.1
    done
}

# True where this shell may make network namespaces (root, unshare allowed).
_wine_session_can_isolate() {
    [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null
}

# Starts a process that holds a new network namespace with its loopback up;
# sets _WINE_SESSION_NEW_NETNS_PID. unshare without --fork execs the command
# in place, so the PID that $! names is the one inside the namespace.
_wine_session_hold_netns() {
    local pid i
    unshare -n sh -c 'ip link set lo up && exec sleep infinity' </dev/null >/dev/null 2>&1 &
    pid=$!
    _WINE_SESSION_PIDS+=("$pid")
    for i in $(seq 1 100); do
        nsenter -t "$pid" -n ip -o link show lo 2>/dev/null | grep -q '[<,]UP[,>]' && {
            _WINE_SESSION_NEW_NETNS_PID=$pid
            return 0
        }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    _wine_session_log "no network namespace for a lane"
    return 1
}

_wine_session_start_lanes() {
    local count="${DRAVENOR_WINE_LANES:-2}" isolate=0 lane dir netns_pid
    if _wine_session_can_isolate; then isolate=1; else count=1; fi
    export DRAVENOR_WINE_LANES_DIR="$DRAVENOR_WINE_SESSION_DIR/lanes" DRAVENOR_WINE_LANE_COUNT="$count"
    for lane in $(seq 0 $((count - 1))); do
        dir="$DRAVENOR_WINE_LANES_DIR/$lane"
        mkdir -p "$dir"
        : >"$dir/lock"
        _wine_session_start_xvfb_in "$dir" || return 1
        netns_pid=
        if [ "$isolate" = 1 ]; then
            _wine_session_hold_netns || return 1
            netns_pid=$_WINE_SESSION_NEW_NETNS_PID
        fi
        printf 'WINEPREFIX=%s\nDISPLAY=%s\nDRAVENOR_WINE_NETNS_PID=%s\n' \
            "$dir/prefix" "$_WINE_SESSION_NEW_DISPLAY" "$netns_pid" >"$dir/env"
        (
            export DISPLAY="$_WINE_SESSION_NEW_DISPLAY"
            if [ -n "$netns_pid" ]; then
                nsenter -t "$netns_pid" -n bash -c \
                    "source '${BASH_SOURCE[0]}' && _wine_session_serve '$DRAVENOR_WINE_TEMPLATE' '$dir/prefix'"
            else
                _wine_session_serve "$DRAVENOR_WINE_TEMPLATE" "$dir/prefix"
            fi
        ) || return 1
    done
}

# True once this session's desktop process runs (other sessions' have another prefix).
_wine_session_desktop_running() {
    local pid
    for pid in $(pgrep -f 'explorer.exe /desktop'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

wine_session_stop() {
    [ -n "${DRAVENOR_WINE_SESSION_DIR:-}" ] || return 0
    local prefix
    for prefix in "$DRAVENOR_WINE_SESSION_DIR/prefix" "$DRAVENOR_WINE_SESSION_DIR/template" \
                  "$DRAVENOR_WINE_SESSION_DIR"/private/* "$DRAVENOR_WINE_SESSION_DIR"/lanes/*/prefix; do
        [ -d "$prefix" ] || continue
        WINEPREFIX="$prefix" "$DRAVENOR_WINESERVER" -k 2>/dev/null || true
        WINEPREFIX="$prefix" _wine_session_wait_server_gone || true
    done
    local pid
    for pid in ${_WINE_SESSION_PIDS[@]+"${_WINE_SESSION_PIDS[@]}"}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    _WINE_SESSION_PIDS=()
    # The display numbers' lock files, once their servers are gone.
    rm -f ${_WINE_SESSION_LOCKS[@]+"${_WINE_SESSION_LOCKS[@]}"}
    _WINE_SESSION_LOCKS=()
    rm -rf "$DRAVENOR_WINE_SESSION_DIR"
    DRAVENOR_WINE_SESSION_DIR=
}
