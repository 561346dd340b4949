#!/usr/bin/env bash
# The end-to-end run on loopback: builds the programs and shows them working
# together, printing what each step did.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
BUILD=build
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target IPC ipc_demo Launcher OrvaneGame.exe >/dev/null

WORK=$(mktemp -d /tmp/portal-main-job.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
SUFFIX=$$

step() { printf '\n=== %s ===\n' "$*"; }
wait_for() {  # wait_for FILE: up to 10 s
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "timed out waiting for $1"; return 1
}

step "IPC: a server process and a client process exchange messages through libIPC"
NAME="PortalDemo-$SUFFIX"
"$BUILD/demo/ipc_demo" server "$NAME" >"$WORK/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 100); do grep -q READY "$WORK/server.out" 2>/dev/null && break; sleep 0.1; done
"$BUILD/demo/ipc_demo" client "$NAME"
wait "$SERVER"
grep -v READY "$WORK/server.out"

LAUNCHER="$BUILD/launcher/Launcher"
CLIENT="$BUILD/launcher/tests/OrvaneGame.exe"
OEM=$((7000 + SUFFIX % 1000))

step "Launcher: a game client runs for OEM id $OEM and user 42; the Launcher forwards to it"
"$CLIENT" --serve "Global\\Orvanegame-$OEM-42" "Orvanegame-$OEM-42" "$WORK/client.log" 3 &
CPID=$!
wait_for "$WORK/client.log.ready"
echo "\$ Launcher -scmd 5012 web%20home 1 -oemid $OEM -uid 42"
"$LAUNCHER" -scmd 5012 'web%20home' 1 -oemid "$OEM" -uid 42 2>&1 | sed 's/^/  debug output: /'
wait "$CPID"
echo "the running client received:"
while read -r line; do
  case "$line" in
    msg*) hex=${line##*hex=}
          echo "  ${line%% hex=*}: $(printf '%s' "$hex" | sed 's/../\\x&/g' | xargs -0 printf '%b' | od -An -c | tr -s ' ' | tr -d '\n')" ;;
    *) echo "  $line" ;;
  esac
done <"$WORK/client.log"

step "Launcher: no game client runs; the Launcher finds it through Version.ini and starts it"
APP="$WORK/app"
mkdir -p "$APP/2.3.0"
cp "$LAUNCHER" "$APP/Launcher"
cp "$CLIENT" "$APP/2.3.0/OrvaneGame.exe"
printf '[Orvanegame]\nNewVersion=2.3.0\n' >"$APP/Version.ini"
echo "Version.ini: NewVersion=2.3.0"
echo "\$ Launcher -scmd 5012 web%20home 1 -oemid $OEM -uid 42 -gameid 5013 -lang \"zh cn\""
ARGV_RECORD_FILE="$WORK/started.rec" "$APP/Launcher" -scmd 5012 'web%20home' 1 \
  -oemid "$OEM" -uid 42 -gameid 5013 -lang "zh cn" 2>&1 | sed 's/^/  debug output: /'
wait_for "$WORK/started.rec"
{
  IFS= read -r -d '' cwd; IFS= read -r -d '' argc
  echo "the new client started in ${cwd#"$WORK"/} with $argc arguments:"
  for _ in $(seq "$argc"); do IFS= read -r -d '' a; echo "  [${a#"$WORK"/}]"; done
} <"$WORK/started.rec"

printf '\nmain job: done\n'
