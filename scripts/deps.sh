#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need,
# when any of them is missing. Runs apt-get update once, only if needed.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev
  libjsoncpp-dev libcurl4-openssl-dev libssl-dev libarchive-dev libpugixml-dev
  libx11-dev
  libcpp-httplib-dev 7zip curl xvfb x11-utils
  libzmq3-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
