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

scripts/deps.sh
cmake -S . -B "$BUILD" -DPORTAL_SANITIZE="$SAN" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300
