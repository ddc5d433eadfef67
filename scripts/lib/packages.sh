# Debian 12 packages that building and testing need; scripts/lib/ensure-packages.sh
# installs the missing ones. Sourced: one bash array.
DRAVENOR_PACKAGES=(
    # native build and tests
    cmake ninja-build g++ googletest clang-format
    # fuzz preset and the sanitizers' runtime for clang
    clang libclang-rt-14-dev
    # Windows cross build (posix threads: std::mutex, GoogleTest)
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    # running and testing the exe: Wine without a display, CJK glyphs, real
    # input events, the Wine stages' private network (ip)
    wine wine64 xvfb fonts-wqy-microhei x11-utils xdotool iproute2
    # signed test packages and their fixtures
    osslsigncode openssl
    # end-to-end fixture, demo servers, screenshot
    python3 imagemagick curl
    # the HTTPS cases' certificates, made at run time
    python3-cryptography
    # the proxy sign-in cases: a real proxy with its helpers, its password file, and
    # Samba's ntlm_auth that Wine's NTLM security package runs
    squid apache2-utils winbind
)
