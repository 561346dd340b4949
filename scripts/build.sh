#!/usr/bin/env bash
# Installs what is missing, then configures and builds one build folder:
#   scripts/build.sh [--sanitize address|thread] [target...]
# The plain build is build/, the sanitizer builds build-address/ and
# build-thread/. Every script configures a folder the same way, so what one
# has built the next one finds built. Without targets everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."

SAN=""
if [ "${1:-}" = "--sanitize" ]; then
  SAN="${2:?address or thread}"
  shift 2
fi
case "$SAN" in
  "" | address | thread) ;;
  *) echo "build.sh: unknown sanitizer \"$SAN\" (address or thread)" >&2; exit 2 ;;
esac
BUILD=build${SAN:+-$SAN}

# The plain build is optimised without debug information; the sanitizer builds
# keep line tables so that their reports point at source lines.
if [ -z "$SAN" ]; then
  FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
else
  FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
fi

scripts/deps.sh
echo "== configuring $BUILD/ (${FLAGS[0]#-DCMAKE_BUILD_TYPE=}${SAN:+, $SAN sanitizer})"
cmake -S . -B "$BUILD" -DPORTAL_SANITIZE="$SAN" "${FLAGS[@]}" >/dev/null
TARGETS=()
for t in "$@"; do TARGETS+=(--target "$t"); done
echo "== building ${*:-everything} in $BUILD/"
cmake --build "$BUILD" -j "$(nproc)" "${TARGETS[@]}"
