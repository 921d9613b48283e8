#!/usr/bin/env bash
# Installs the Debian packages a command needs, only those still missing.
# Usage: scripts/deps.sh [run|test]   (as root, or with sudo available)
#   run   building the launcher and running it on the demo machine (scripts/run.sh)
#   test  all of run, and what the tests, the Windows cross build and the
#         fuzz targets need besides (scripts/test.sh); the default
set -euo pipefail

run_packages=(
    # build
    cmake ninja-build g++ pkg-config
    # libraries
    nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev
    zlib1g-dev libisal-dev libzstd-dev libbz2-dev liblzma-dev libbrotli-dev brotli
    libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libdbusmenu-gtk3-dev libsecret-1-dev
    libcpp-httplib-dev
    # the page's toolchain
    nodejs npm
    # a desktop session where there is none: display, session bus, credential
    # store, and the opener for links
    xvfb xauth dbus dbus-x11 gnome-keyring xdg-utils
    # the emoji that the page's texts carry, drawn in the window as on Windows
    fonts-noto-color-emoji
    # sign-in without a browser follows the authorization page with curl
    curl
)

test_packages=(
    # test frameworks
    clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
    # Windows cross build of the host layer, its tests and their run under Wine
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest wine64
    # the page driver and screenshot checks of the end-to-end tests
    webkit2gtk-driver imagemagick
    # a network of their own for the window tests (loopback in a namespace)
    iproute2
    # a desktop for the window tests: window manager, compositor, XEmbed tray,
    # real pointer input and window queries
    openbox xcompmgr trayer xdotool x11-utils
    # release signatures for the updater's tests
    minisign
    # the file-chooser portal stand-in of the end-to-end tests
    python3-gi
    # fixtures
    7zip zstd python3
    # ZIP reader fuzzing (std::expected needs clang 17 or newer) and the
    # extraction benchmark's reference tools
    clang-19 libclang-rt-19-dev libarchive-tools unzip
)

group="${1:-test}"
case "$group" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: scripts/deps.sh [run|test]" >&2
        exit 2
        ;;
esac

# A Node.js from another source brings its own npm, which Debian's npm
# package conflicts with: the commands are what the build needs.
declare -A by_command=([nodejs]=node [npm]=npm)

missing=()
for p in "${packages[@]}"; do
    if [[ -n "${by_command[$p]:-}" ]] && command -v "${by_command[$p]}" >/dev/null; then
        continue
    fi
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "deps: all ${#packages[@]} packages for '$group' present"
    exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
