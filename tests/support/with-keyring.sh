#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so keychain
# tests never touch the user's own keyring. HOME and XDG_RUNTIME_DIR point at a fresh
# temporary folder (the keyring files live there) that is removed afterwards.
set -eu
if [ "$#" -eq 0 ]; then
  echo "usage: with-keyring.sh COMMAND [ARG...]" >&2
  exit 2
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/qb-keyring.XXXXXX")
# The keyring daemon may still be writing its files while it ends: a failed removal is tried
# again and never turns a passing run into a failure.
cleanup() {
  for _ in 1 2 3 4 5; do
    rm -rf "$root" 2>/dev/null && return 0
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT INT TERM
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"
status=0
HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/home/.local/share" \
  QB_PRIVATE_KEYRING=1 \
  dbus-run-session -- "$(dirname "$0")/../../scripts/keyring-session.sh" "$@" \
  || status=$?
[ "$status" -eq 0 ] || echo "with-keyring.sh: the command ended with status $status" >&2
exit "$status"
