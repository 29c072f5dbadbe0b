#!/bin/sh
# Inside a fresh D-Bus session: start gnome-keyring with an unlocked login keyring, wait until
# it owns its bus name, then exec the command. Used by the demo and by the keychain suites.
set -eu
printf quillbox-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon forks before it owns its bus name; without this wait the first call would have
# the bus start a second daemon.
if command -v gdbus >/dev/null 2>&1; then
  i=0
  while [ "$i" -lt 100 ] && ! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    sleep 0.05
    i=$((i + 1))
  done
fi
exec "$@"
