# Sourced: ensure_packages installs those of DRAVENOR_PACKAGES that are missing,
# with apt-get (as root, or through sudo), and does nothing when all are there.
_ensure_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$_ensure_here/packages.sh"

ensure_packages() {
    local missing=() package status
    for package in "${DRAVENOR_PACKAGES[@]}"; do
        status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
        [ "$status" = "install ok installed" ] || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "ensure-packages: need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    echo "ensure-packages: installing ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}
