# Shared by scripts/run and scripts/test: installs what the build needs on a fresh Debian 12
# machine (only what is missing, so it is quick when nothing changed) and builds.
# Sourced, not run.

set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELT_BUILD_DIR:-$TOP/build}"

VELT_PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source juce-tools
    libcurl4-openssl-dev libssl-dev openssl ca-certificates
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb x11-utils xdotool imagemagick
    fonts-inter fonts-jetbrains-mono
    python3 procps psmisc util-linux e2fsprogs zip unzip curl clang-format
    libzip-dev nlohmann-json3-dev
)

velt_install_packages() {
    local missing=()
    local p
    for p in "${VELT_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures the build folder once; arguments (-DNAME=VALUE) change cache variables later.
velt_configure() {
    if [ ! -f "$BUILD/build.ninja" ] || [ $# -gt 0 ]; then
        cmake -S "$TOP" -B "$BUILD" -G Ninja \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    fi
}

velt_build() {
    export CCACHE_BASEDIR="$TOP"
    velt_configure
    cmake --build "$BUILD" "$@"
}

velt_install_packages
