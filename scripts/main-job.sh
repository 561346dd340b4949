#!/usr/bin/env bash
# The end-to-end run on loopback: builds the programs and shows them working
# together, printing what each step did. What it prints and what the programs
# wrote (their debug output, the downloader's log) stay in a folder of logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

LOGS="$PWD/logs/main-job-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$LOGS"
exec > >(tee "$LOGS/main-job.log") 2>&1
echo "main job: its logs go to $LOGS"

# The same build folder and settings as scripts/test.sh, so that neither
# builds again what the other has built.
echo
echo "=== building the programs in build/ ==="
scripts/build.sh IPC ipc_demo Launcher OrvaneGame.exe VxDownLoader vxdl_client res_server
BUILD=build

WORK=$(mktemp -d "${TMPDIR:-/tmp}/portal-main-job.XXXXXX")
finish() {
  cp "$WORK"/dl/downloader/log/*.log "$LOGS/" 2>/dev/null || true
  rm -rf "$WORK"
  echo "main job: logs in $LOGS"
}
trap finish EXIT
SUFFIX=$$
# Pipes and mutexes of this run live in a runtime folder of its own, so that it
# meets no downloader or game client that the user already runs.
export ORVANE_RUNTIME_DIR="$WORK/run"

step() { printf '\n=== %s ===\n' "$*"; }
wait_for() {  # wait_for FILE: up to 10 s
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "timed out waiting for $1"; return 1
}

step "IPC: a server process and a client process exchange messages through libIPC"
NAME="PortalDemo-$SUFFIX"
"$BUILD/demo/ipc_demo" server "$NAME" >"$LOGS/ipc_demo-server.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do grep -q READY "$LOGS/ipc_demo-server.log" 2>/dev/null && break; sleep 0.1; done
"$BUILD/demo/ipc_demo" client "$NAME"
wait "$SERVER"
grep -v READY "$LOGS/ipc_demo-server.log"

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

step "VxDownLoader: serves resource requests over IPC from a remote list on 127.0.0.1"
WWW="$WORK/www"
mkdir -p "$WWW" "$WORK/pack/data" "$WORK/appdata"
head -c 300000 /dev/urandom >"$WWW/skin.png"
echo "level pack 1" >"$WORK/pack/readme.txt"
head -c 100000 /dev/urandom >"$WORK/pack/data/level1.dat"
(cd "$WORK/pack" && 7zz a -bso0 -bsp0 "$WWW/pack.7z" readme.txt data >/dev/null)
"$BUILD/demo/res_server" "$WWW" 60 >"$WORK/http.port" 2>"$LOGS/res_server.log" &
HTTP=$!
for _ in $(seq 100); do grep -q PORT "$WORK/http.port" 2>/dev/null && break; sleep 0.1; done
URL="http://127.0.0.1:$(awk '{print $2}' "$WORK/http.port")"
md5() { md5sum "$1" | cut -d' ' -f1; }
cat >"$WWW/list.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<root><resources>
  <item id="skin" path="$WORK/res" url="$URL/skin.png" md5="$(md5 "$WWW/skin.png")" filename="skin.png" verify_file="skin.png"/>
  <item id="pack" path="$WORK/res" url="$URL/pack.7z" md5="$(md5 "$WWW/pack.7z")" filename="pack.7z" zip="1" verify_file="readme.txt"/>
  <item id="old" path="$WORK/res" url="$URL/old.bin" filename="old.bin" expired="1"/>
</resources></root>
XML
echo "remote list at $URL/list.xml: skin (plain file), pack (7z archive), old (expired)"
b64() { printf '%s' "$1" | base64 -w0; }
export XDG_DATA_HOME="$WORK/appdata"
VXDL="$BUILD/VxDownLoader/VxDownLoader"
VXCLIENT="$BUILD/VxDownLoader/vxdl_client"
echo "\$ VxDownLoader --remote=<base64 of the list URL> --local=<base64 of $WORK/dl/> --maxidle=3000"
"$VXDL" "--remote=$(b64 "$URL/list.xml")" "--local=$(b64 "$WORK/dl/")" --maxidle=3000 2>"$LOGS/VxDownLoader-debug.log" &
VX=$!
for _ in $(seq 100); do "$VXCLIENT" --timeout=1 >/dev/null 2>&1 && break; sleep 0.1; done
echo "\$ vxdl_client skin pack old nothing"
"$VXCLIENT" skin pack old nothing | sed 's/^/  /'
echo "\$ vxdl_client skin   (now answered from ResourceCfg.xml)"
"$VXCLIENT" skin | sed 's/^/  /'
echo "\$ VxDownLoader --id=pack   (a second instance hands its ids over and ends)"
"$VXDL" --id=pack 2>/dev/null && echo "  second instance ended with code $?"
code=0
for _ in $(seq 300); do kill -0 "$VX" 2>/dev/null || break; sleep 0.1; done
wait "$VX" || code=$?
echo "the downloader ended by itself after its idle limit, code $code"
echo "installed:"
(cd "$WORK/res" && find . -type f | sort | sed 's/^/  /')
echo "ResourceCfg.xml:"
sed 's/^/  /' "$WORK/dl/downloader/ResourceCfg.xml"
echo "its log:"
cat "$WORK"/dl/downloader/log/*.log | sed "s|$WORK/||g; s/^/  /"
kill "$HTTP" 2>/dev/null || true
wait "$HTTP" 2>/dev/null || true

printf '\nmain job: done\n'
