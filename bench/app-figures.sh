#!/usr/bin/env bash
# The headless app's own figures, with a home of its own and the stand-in's
# simulators: the time from start to the MCP server's line (warm: the second
# of two starts), then CPU time and resident memory of the app and of one
# booted virtual device over an idle minute; then the same again with the
# virtual iPhone on the app's usbmuxd socket in place of the simulator (the
# app started anew with USBMUXD_SOCKET_ADDRESS pointing at it).
#
# Whatever the script starts ends with it, however it ends, through the
# tests' lifeline warden. The programs are the optimised build's, or those
# of TOLVANE_BIN_DIR; TOLVANE_BENCH_BRIEF=1 makes each idle time a second
# (CI runs it so: bench/CMakeLists.txt).
#
#   bench/app-figures.sh [seconds]     (build first: scripts/build-release tolvane-programs lifeline-warden)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TOLVANE_BIN_DIR:-$root/build-release/bin}"
idle=60
if [[ "${TOLVANE_BENCH_BRIEF:-0}" != 0 ]]; then idle=1; fi
idle="${1:-$idle}"
if [[ -z "${TOLVANE_TEST_LIFELINE:-}" ]]; then
  export TOLVANE_TEST_LIFELINE="app-figures.$$.$(date +%s%N)"
  "$bin/lifeline-warden" "$TOLVANE_TEST_LIFELINE"
fi
folder="$(mktemp -d)"
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill -INT "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [[ -n "${holder_PID:-}" ]] && kill "$holder_PID" 2>/dev/null || true
  [[ -n "${udid:-}" ]] && "$bin/xcrun" simctl shutdown "$udid" >/dev/null 2>&1 || true
  [[ -n "${iphone_pid:-}" ]] && kill "$iphone_pid" 2>/dev/null && wait "$iphone_pid" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
export HOME="$folder/home" XDG_DATA_HOME="$folder/data" XDG_CONFIG_HOME="$folder/config" \
  XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache" \
  TOLVANE_SIM_HOME="$folder/sims" TOLVANE_XCRUN="$bin/xcrun" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" \
  TOLVANE_CLI_DIR="$folder/cli"
# The command-line tool's exchange folder is this run's too: in the user's,
# the user's own running app would answer the screenshot below.
unset TOLVANE_MCP_ENDPOINT_FILE TOLVANE_HEADLESS_PARENT TOLVANE_APP TOLVANE_MCP_TOKEN TOLVANE_HEADLESS TOLVANE_RP_DIR \
  TOLVANE_BUILDS_DIR TOLVANE_MAC_STATE TOLVANE_SIM_LAUNCHD_ROOT
mkdir -p "$HOME" "$TOLVANE_CLI_DIR"
# The MCP server's port, held for the app until this script ends by the
# tests' helper (holdPort in tests/support/node/app-home.mjs): a port picked
# at random or found free and let go may be taken by any connection first.
coproc holder {
  exec node --input-type=module -e '
    const { holdPort } = await import(process.argv[1]);
    console.log((await holdPort()).port);
    process.stdin.resume();
  ' "$root/tests/support/node/app-home.mjs"
}
read -r port <&"${holder[0]}"
ticks=$(getconf CLK_TCK)

# Starts the app; sets app_pid and ready_ms (milliseconds to mcp_ready).
start_app() {
  local out="$folder/out.$1" started
  started=$(date +%s%N)
  "$bin/Tolvane" --headless --json --port "$port" >"$out" 2>"$folder/err.$1" &
  app_pid=$!
  until grep -q '"event":"mcp_ready"' "$out" 2>/dev/null; do
    kill -0 "$app_pid" 2>/dev/null || { cat "$folder/err.$1" >&2; echo "the app ended before its MCP server listened" >&2; exit 1; }
    sleep 0.005
  done
  ready_ms=$((($(date +%s%N) - started) / 1000000))
}
stop_app() { kill -INT "$app_pid"; wait "$app_pid" || true; app_pid=""; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Prints "<what>: x% of a core over N s, RSS y MiB" for a process, given its
# CPU ticks at the start of the idle time.
print_use() {
  awk -v what="$1" -v t="$(( $(cpu_ticks "$2") - $3 ))" -v hz="$ticks" -v s="$idle" -v rss="$(rss_kib "$2")" \
    'BEGIN { printf "%s: %.2f%% of a core over %d s, RSS %.1f MiB\n", what, 100 * t / hz / s, s, rss / 1024 }'
}

start_app cold; cold=$ready_ms; stop_app
start_app warm; warm=$ready_ms
udid=$("$bin/xcrun" simctl create "Bench Phone" com.apple.CoreSimulator.SimDeviceType.iPhone-17 com.apple.CoreSimulator.SimRuntime.iOS-27-0)
"$bin/xcrun" simctl boot "$udid"
until grep -q "\"udid\":\"$udid\"" "$folder/out.warm"; do sleep 0.05; done
device_pid=$(pgrep -f "tolvane-simdevice.*$udid" | head -1 || true)

app_cpu=$(cpu_ticks "$app_pid"); device_cpu=${device_pid:+$(cpu_ticks "$device_pid")}
sleep "$idle"
echo "start to mcp_ready: ${cold} ms first start, ${warm} ms warm"
print_use "app, idle with one booted simulator" "$app_pid" "$app_cpu"
[[ -n "$device_pid" ]] && print_use "virtual simulator device" "$device_pid" "$device_cpu"

# The virtual iPhone, trusting this computer by itself, on a usbmuxd socket
# the app is started toward; idle once the app lists it as ready, and again
# while the app mirrors it through the real-device engine (a screenshot
# from the command line starts its session).
stop_app
"$bin/xcrun" simctl shutdown "$udid" >/dev/null 2>&1 || true
udid=""
mux="$folder/usbmuxd.sock"
"$bin/tolvane-appledevice" --usbmuxd "$mux" --home "$folder/iphone" --name "Bench iPhone" --trust \
  >"$folder/iphone.out" 2>"$folder/iphone.err" &
iphone_pid=$!
until grep -q '^ready ' "$folder/iphone.out" 2>/dev/null; do
  kill -0 "$iphone_pid" 2>/dev/null || { cat "$folder/iphone.err" >&2; echo "the virtual iPhone ended" >&2; exit 1; }
  sleep 0.05
done
export USBMUXD_SOCKET_ADDRESS="$mux"
start_app iphone
unset USBMUXD_SOCKET_ADDRESS
until grep -q '"name":"Bench iPhone".*"state":"ready"' "$folder/out.iphone"; do
  kill -0 "$app_pid" 2>/dev/null || { cat "$folder/err.iphone" >&2; echo "the app ended" >&2; exit 1; }
  sleep 0.05
done
app_cpu=$(cpu_ticks "$app_pid"); iphone_cpu=$(cpu_ticks "$iphone_pid")
sleep "$idle"
print_use "app, idle with the virtual iPhone listed" "$app_pid" "$app_cpu"
print_use "virtual iPhone" "$iphone_pid" "$iphone_cpu"
"$bin/tolvane-cli" screenshot --device "Bench iPhone" --no-launch --output "$folder/shot.png" >/dev/null
until grep -q '"name":"Bench iPhone".*"state":"mirroring"' "$folder/out.iphone"; do sleep 0.05; done
app_cpu=$(cpu_ticks "$app_pid"); iphone_cpu=$(cpu_ticks "$iphone_pid")
sleep "$idle"
print_use "app, mirroring the idle virtual iPhone" "$app_pid" "$app_cpu"
print_use "virtual iPhone, streaming its screen" "$iphone_pid" "$iphone_cpu"
