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

scripts/build.sh ${SAN:+--sanitize "$SAN"}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# The tests make their files and folders below TMPDIR: this run gets a folder
# of its own, removed afterwards with whatever a test that was killed left.
RUN_TMP=$(mktemp -d "${TMPDIR:-/tmp}/portal-tests.XXXXXX")
# Tests of the default runtime folder make it when it is missing.
DEFAULT_RUNTIME="/tmp/orvane-$(id -u)"
[ -e "$DEFAULT_RUNTIME" ] && made_default=0 || made_default=1
finish() {
  local left
  left=$(cd "$RUN_TMP" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||' | head -20)
  if [ -n "$left" ]; then
    echo "test.sh: the tests left these behind (now removed):"
    sed 's/^/  /' <<<"$left"
  fi
  rm -rf "$RUN_TMP"
  if [ "$made_default" = 1 ] && [ -d "$DEFAULT_RUNTIME" ] && ! rmdir "$DEFAULT_RUNTIME" 2>/dev/null; then
    echo "test.sh: the tests left files in $DEFAULT_RUNTIME"
  fi
}
trap finish EXIT

echo "== running the tests of $BUILD/"
cd "$BUILD"
TMPDIR="$RUN_TMP" ctest --output-on-failure -j "$(nproc)" --timeout 300
