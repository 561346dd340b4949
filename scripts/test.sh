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
# The few that need a shorter path than that (socket paths) go right below
# /tmp, named after the run (PORTAL_TEST_RUN), and are removed with it. No
# test uses the user's default runtime folder: each test program has one of
# its own, and the tests of the default folder see a /tmp of their own.
RUN_TMP=$(mktemp -d "${TMPDIR:-/tmp}/portal-tests.XXXXXX")
export PORTAL_TEST_RUN
PORTAL_TEST_RUN=$(basename "$RUN_TMP")
finish() {
  local left
  left=$( (cd "$RUN_TMP" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||'
           find /tmp -maxdepth 1 -name "$PORTAL_TEST_RUN.*") | head -20)
  if [ -n "$left" ]; then
    echo "test.sh: the tests left these behind (now removed):"
    sed 's/^/  /' <<<"$left"
  fi
  rm -rf "$RUN_TMP" /tmp/"$PORTAL_TEST_RUN".*
}
trap finish EXIT

echo "== running the tests of $BUILD/"
cd "$BUILD"
TMPDIR="$RUN_TMP" ctest --output-on-failure -j "$(nproc)" --timeout 300
