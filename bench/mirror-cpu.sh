#!/usr/bin/env bash
# CPU of the windowed app while it mirrors an Android phone, beside ffplay
# doing the same work. On an X display of its own (Debian's Xvfb, -displayfd)
# and in a home of its own, the app (build-release/bin/Tolvane) opens a
# device window on the virtual Android phone behind Debian's real adb server
# (tests/support/node/android-phone.mjs starts both; the phone takes a
# placeholder mirroring server file, as tests/support/node/app-android.mjs
# sets it up) and mirrors it: the phone's H.264 stream decoded and shown.
#
# 1. The idle mirror: the phone's screen stands still; the app's CPU over
#    the time, as a share of one core. Goal: at most 1%.
# 2. The phone's screen changes 60 times a second (setprop
#    debug.tolvane.screen.animate 60: a band sweeps down it), while ffplay
#    plays, in a window of the device window's size on the same display, an
#    H.264 file of the phone's video size and rate made beforehand with
#    ffmpeg's libx264 as the phone's encoder makes its stream (ultrafast,
#    zero latency, baseline, 8 Mbit/s) of the phone's own screen with the
#    same band. Both processes' CPU over the same time, and the frames a
#    second the app's mirror showed (get_device_info) and the frames ffplay
#    dropped. Goal: the app at most 1.2 times ffplay. ffplay draws with the
#    renderer SDL picks on the display (OpenGL, in software on Xvfb);
#    FFPLAY_RENDERER=software makes it draw as Qt's raster engine draws the
#    app's widgets.
#
# The app's MCP server takes a port the system picks for this run
# (-mcpPort 0, as the stdio bridge starts it), never the machine-wide
# default another copy may hold. Whatever the script starts ends with it,
# however it ends, through the tests' lifeline warden. The programs are the
# optimised build's, or those of TOLVANE_BIN_DIR; TOLVANE_BENCH_BRIEF=1
# makes every wait and run a second or so (CI runs it so: bench/CMakeLists.txt).
#
#   scripts/build-release tolvane-programs lifeline-warden && taskset -c 2-14 bench/mirror-cpu.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TOLVANE_BIN_DIR:-$root/build-release/bin}"
# How long each part runs, how long the mirror settles first, and the
# played clip's length (it loops).
seconds=30 settle=5 clip=20
if [[ "${TOLVANE_BENCH_BRIEF:-0}" != 0 ]]; then seconds=1 settle=1 clip=2; fi
seconds="${1:-$seconds}"
if [[ -z "${TOLVANE_TEST_LIFELINE:-}" ]]; then
  export TOLVANE_TEST_LIFELINE="mirror-cpu.$$.$(date +%s%N)"
  "$bin/lifeline-warden" "$TOLVANE_TEST_LIFELINE"
fi
folder="$(mktemp -d)"
pids=()
# Waits up to 20 s for the child `$1` (named `$2`) to end, then kills it,
# saying so: a run whose end hangs still ends, and tells what hung.
reap() {
  local pid=$1 name=$2
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return; }
    sleep 0.1
  done
  echo "mirror-cpu: $name (pid $pid) hadn't ended 20 s after it was asked to: killed" >&2
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid name
  for pid in "${pids[@]}"; do
    name=$(cat /proc/"$pid"/comm 2>/dev/null || true)
    kill "$pid" 2>/dev/null && reap "$pid" "$name"
  done
  # The phone's runner ends the adb server and the phone once its input closes.
  if [[ -n "${runner_pid:-}" ]]; then
    [[ -n "${phone_in:-}" ]] && exec {phone_in}>&-
    reap "$runner_pid" "the phone's runner"
  fi
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
export HOME="$folder/home" XDG_DATA_HOME="$folder/data" XDG_CONFIG_HOME="$folder/config" \
  XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache" \
  TOLVANE_SIM_HOME="$folder/sims" TOLVANE_XCRUN="$bin/xcrun" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" \
  TOLVANE_CLI_DIR="$folder/cli"
unset TOLVANE_MCP_ENDPOINT_FILE TOLVANE_HEADLESS_PARENT TOLVANE_APP TOLVANE_MCP_TOKEN TOLVANE_HEADLESS WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Tolvane" "$TOLVANE_CLI_DIR"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
fail() { echo "$1" >&2; exit 1; }

# The display: Xvfb writes its number once it takes connections.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -noreset 5>"$folder/display" 2>"$folder/xvfb.err" &
xvfb_pid=$!
until [[ -s "$folder/display" ]]; do
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb didn't start: $(cat "$folder/xvfb.err")"
  sleep 0.05
done
export DISPLAY=":$(head -1 "$folder/display")" QT_QPA_PLATFORM=xcb

# The adb server and the phone, kept by a node process until its input
# (a pipe this script holds open) closes.
mkfifo "$folder/phone.in"
node --input-type=module -e '
  const { startVirtualPhone } = await import(process.argv[1]);
  const phone = await startVirtualPhone(process.argv[2]);
  console.log(phone.port, phone.serial);
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
' "$root/tests/support/node/android-phone.mjs" "$bin/Tolvane" <"$folder/phone.in" >"$folder/phone.out" 2>"$folder/phone.err" &
runner_pid=$!
exec {phone_in}>"$folder/phone.in"
until [[ -s "$folder/phone.out" ]]; do
  kill -0 "$runner_pid" 2>/dev/null || fail "the phone didn't start: $(cat "$folder/phone.err")"
  sleep 0.05
done
read -r adb_port serial <"$folder/phone.out"
export ANDROID_ADB_SERVER_PORT="$adb_port"
adb_phone() { /usr/bin/adb -P "$adb_port" -s "$serial" "$@"; }
phone_pid=$(pgrep -P "$runner_pid" -f tolvane-androiddevice | head -1 || true)

# The mirroring server's placeholder file, as the tests give it.
placeholder="$folder/scrcpy-server"
printf 'PK\003\004placeholder' >"$placeholder"

# The phone's identifier in the app, from a first run's device list.
printf '{"scrcpyServerPath": "%s"}' "$placeholder" >"$XDG_CONFIG_HOME/Tolvane/defaults.json"
device_name="Pixel 9"
"$bin/Tolvane" -mcpPort 0 >"$folder/first.out" 2>"$folder/first.err" &
first_pid=$!
pids+=("$first_pid")
udid=""
for _ in $(seq 300); do
  "$bin/tolvane-cli" devices list --json --no-launch >"$folder/devices.json" 2>&1 || true
  udid=$(node -e '
    let text = ""; process.stdin.on("data", (d) => (text += d)).on("end", () => {
      const found = (JSON.parse(text).devices ?? []).find((d) => d.name === process.argv[1]);
      console.log(found ? found.udid : "");
    });' "$device_name" <"$folder/devices.json" 2>/dev/null || true)
  [[ -n "$udid" ]] && break
  kill -0 "$first_pid" 2>/dev/null || fail "the app ended: $(tail -20 "$folder/first.err")"
  sleep 0.2
done
[[ -n "$udid" ]] || fail "the app never listed the phone: $(cat "$folder/devices.json")"
kill -TERM "$first_pid"; wait "$first_pid" || true

# The windowed app, opening the phone's device window, which mirrors it.
printf '{"scrcpyServerPath": "%s", "autoMirror": true, "openWindows": [["", "%s"]]}' "$placeholder" "$udid" \
  >"$XDG_CONFIG_HOME/Tolvane/defaults.json"
"$bin/Tolvane" -mcpPort 0 >"$folder/app.out" 2>"$folder/app.err" &
app_pid=$!
pids+=("$app_pid")
fps() {
  "$bin/tolvane-cli" call get_device_info --device "$udid" --json --no-launch 2>/dev/null |
    grep -o '"fps" *: *[0-9]*' | grep -o '[0-9]*$' || true
}
for _ in $(seq 600); do
  [[ -n "$(adb_phone forward --list 2>/dev/null)" ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the app ended: $(tail -20 "$folder/app.err")"
  sleep 0.1
done
[[ -n "$(adb_phone forward --list)" ]] || fail "the app never mirrored the phone: $(tail -20 "$folder/app.err")"
# The device window, titled with the device's name (and its system and
# connection after a dash), as the window tests find it.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "^$device_name( — .*)?\$" 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "no device window showed: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
window_width=$WIDTH window_height=$HEIGHT
sleep "$settle"

share() { awk -v t="$1" -v hz="$ticks" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# 1. The idle mirror.
app_cpu=$(cpu_ticks "$app_pid")
sleep "$seconds"
idle=$(share $(( $(cpu_ticks "$app_pid") - app_cpu )) "$seconds")
echo "idle mirror: app ${idle}% of a core over ${seconds} s ($(awk -v x="$idle" 'BEGIN { print (x <= 1 ? "goal <= 1% holds" : "goal <= 1% missed") }'))"

# 2. The screen changing 60 times a second, beside ffplay.
video_size=$(adb_phone exec-out screencap -p >"$folder/screen.png" && ffprobe -v error -select_streams v:0 \
  -show_entries stream=width,height -of csv=p=0:s=x "$folder/screen.png")
video_width=${video_size%x*} video_height=${video_size#*x}
band=$((video_height / 8))
ffmpeg -nostdin -loglevel error -y -loop 1 -framerate 60 -i "$folder/screen.png" \
  -f lavfi -i "color=c=0xE8710A:s=${video_width}x${band}:r=60" \
  -filter_complex "[0:v][1:v]overlay=x=0:y='mod(n,60)*${video_height}/60':shortest=1,format=yuv420p" \
  -t "$clip" -r 60 -c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline -b:v 8M -g 1200 \
  "$folder/stream.mp4"
# Its status line counts the frames it dropped (fd=).
[[ -n "${FFPLAY_RENDERER:-}" ]] && export SDL_RENDER_DRIVER="$FFPLAY_RENDERER"
ffplay -loglevel info -stats -an -loop 0 -window_title ffplay \
  -x "$window_width" -y "$window_height" -left 0 -top 0 "$folder/stream.mp4" </dev/null >"$folder/ffplay.out" 2>&1 &
ffplay_pid=$!
pids+=("$ffplay_pid")
adb_phone shell setprop debug.tolvane.screen.animate 60
sleep "$settle"
ffplay_dropped() { tr '\r' '\n' <"$folder/ffplay.out" | grep -o 'fd= *[0-9]*' | tail -1 | grep -o '[0-9]*$' || echo 0; }
dropped_before=$(ffplay_dropped)
app_cpu=$(cpu_ticks "$app_pid"); ffplay_cpu=$(cpu_ticks "$ffplay_pid")
phone_cpu=${phone_pid:+$(cpu_ticks "$phone_pid")}
# The mirror's rate over the last second, every few seconds (each ask costs
# the app a little).
rates=()
for ((waited = 0; waited + 3 <= seconds; waited += 3)); do
  sleep 3
  rates+=("$(fps)")
done
sleep $((seconds - waited))
app_use=$(share $(( $(cpu_ticks "$app_pid") - app_cpu )) "$seconds")
ffplay_use=$(share $(( $(cpu_ticks "$ffplay_pid") - ffplay_cpu )) "$seconds")
dropped=$(( $(ffplay_dropped) - dropped_before ))
adb_phone shell setprop debug.tolvane.screen.animate 0
echo "mirror at 60 frames a second (${video_width}x${video_height}): app ${app_use}% of a core, ffplay ${ffplay_use}% over ${seconds} s"
[[ -n "$phone_pid" ]] && echo "  the virtual phone (drawing and encoding): $(share $(( $(cpu_ticks "$phone_pid") - phone_cpu )) "$seconds")%"
echo "  frames the app's mirror showed in a second, every 3 s: ${rates[*]}"
echo "  frames ffplay dropped: $dropped of $((seconds * 60))"
awk -v a="$app_use" -v f="$ffplay_use" 'BEGIN {
  r = f > 0 ? a / f : 0
  printf "  app / ffplay: %.2f (goal <= 1.2 %s)\n", r, (r <= 1.2 ? "holds" : "missed") }'
