#!/usr/bin/env bash
# make demo: scripts/demo.sh <build-dir>
# Runs <build-dir>/quillbox against the loopback stand-ins of every outside service
# (quillbox-standin, seeded with a demo account), with its own HOME and XDG folders in a
# temporary directory and a private D-Bus session with an unlocked keyring, so history,
# downloads and the archive token never mix with the user's own. Nothing leaves the machine.
# The temporary directory is removed when the window closes (QB_DEMO_KEEP=1 keeps it).
set -euo pipefail

build="${1:-build}"
if [ ! -d "$build" ]; then
  echo "demo: no build folder $build (run make build first)" >&2
  exit 1
fi
build="$(cd "$build" && pwd)"
for exe in quillbox quillbox-standin; do
  if [ ! -x "$build/$exe" ]; then
    echo "demo: $build/$exe is missing (build with -DQB_WITH_WINDOW=ON)" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY or WAYLAND_DISPLAY) to open the window on" >&2
  exit 1
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "demo: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

root="$(mktemp -d "${TMPDIR:-/tmp}/quillbox-demo.XXXXXX")"
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  if [ "${QB_DEMO_KEEP:-0}" = 1 ]; then
    echo "demo: kept $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for d in home config data cache state runtime; do mkdir -p "$root/$d"; done
chmod 700 "$root/runtime"

# The stand-in prints its addresses and the demo account, then READY.
# Documents of the current year, so the form's default range ("This year") finds them.
"$build/quillbox-standin" --year "$(date +%Y)" ${QB_DEMO_STANDIN_ARGS:-} >"$root/standin.out" 2>"$root/standin.err" &
standin_pid=$!
for _ in $(seq 1 150); do
  grep -qx READY "$root/standin.out" 2>/dev/null && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "demo: quillbox-standin ended:" >&2
    cat "$root/standin.err" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx READY "$root/standin.out"; then
  echo "demo: quillbox-standin did not get ready" >&2
  exit 1
fi

declare -A demo=()
while IFS='=' read -r name value; do
  case "$name" in
    QUILLBOX_*) export "$name=$value" ;;
    DEMO_*) demo[$name]="$value" ;;
  esac
done <"$root/standin.out"

cat <<EOF

  Quillbox demo (every service on 127.0.0.1, data of the year ${demo[DEMO_YEAR]})
    e-mail            ${demo[DEMO_EMAIL]}
    password          ${demo[DEMO_PASSWORD]}
    one-time code     ${demo[DEMO_OTP]}
    (without a code:  ${demo[DEMO_EMAIL_WITHOUT_OTP]}, same password)
    archive token     ${demo[DEMO_SWIDOC_TOKEN]}
  Downloads go to $root/home/Documents/QuillBox unless you pick another folder.
  Close the window to end the demo.

EOF

export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"

status=0
dbus-run-session -- "$(cd "$(dirname "$0")" && pwd)/keyring-session.sh" "$build/quillbox" || status=$?
exit "$status"
