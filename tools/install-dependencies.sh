#!/usr/bin/env bash
# Installs the Debian packages that building Tarnwell needs and that are missing; with --tests,
# also those that its tests need (GoogleTest and GoogleMock, cpp-httplib as their HTTP client,
# Chromium for the dashboard test, nats-server for the cluster tests, clang with its libFuzzer
# and ThreadSanitizer for the fuzz targets and the ThreadSanitizer build, clang-format for the
# format check, clang-tidy for the checks of .clang-tidy). Uses apt-get as root, or through sudo otherwise. Installs nothing that
# is there.
#
#   tools/install-dependencies.sh [--tests]
set -euo pipefail

# make is CMake's build program; a minimal Debian leaves it out.
packages=(g++ make cmake pkg-config libmicrohttpd-dev nlohmann-json3-dev prometheus-cpp-dev libsystemd-dev
          libnats-dev)
if [ "${1:-}" = "--tests" ]; then
    packages+=(libgtest-dev libgmock-dev libcpp-httplib-dev chromium python3 clang libclang-rt-14-dev
               clang-format clang-tidy
               nats-server)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${missing[*]}" >&2
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
