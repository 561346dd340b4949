#!/usr/bin/env bash
# Builds the project and runs its tests.
#   scripts/test.sh                      plain build in build/
#   scripts/test.sh --sanitize address   ASan+UBSan build in build-address/
#   scripts/test.sh --sanitize thread    TSan build in build-thread/
set -euo pipefail
cd "$(dirname "$0")/.."

SAN=""
if [ "${1:-}" = "--sanitize" ]; then
  SAN="${2:?address or thread}"
fi
BUILD=build${SAN:+-$SAN}
JOBS=$(nproc)

# The plain build is optimised without debug information; the sanitizer builds
# keep line tables so that their reports point at source lines.
if [ -z "$SAN" ]; then
  FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
else
  FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
fi

scripts/deps.sh
cmake -S . -B "$BUILD" -DPORTAL_SANITIZE="$SAN" "${FLAGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300
