#!/bin/sh
# Runs a command against a private, unlocked desktop keyring: its own D-Bus session and a
# gnome-keyring-daemon whose home and data live in a temporary folder, so the user's real keyring is
# never touched and no unlock prompt can appear. The session bus has no service activation, so nothing
# is started behind the test's back. Usage: with-test-keyring.sh command [arguments...]
set -eu

root=$(mktemp -d "${TMPDIR:-/tmp}/tolvarine-keyring.XXXXXX")
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export TOLVARINE_TEST_KEYRING=1

cat > "$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

status=0
dbus-run-session --config-file="$root/session.conf" -- sh -c '
  # The password on standard input creates and unlocks the login keyring, the default collection.
  printf "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  trap "kill \$daemon 2>/dev/null; wait \$daemon 2>/dev/null" EXIT
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then echo "with-test-keyring: the keyring daemon did not start" >&2; exit 1; fi
    sleep 0.1
  done
  timeout --kill-after=5 90 "$@"' with-test-keyring "$@" || status=$?
rm -rf "$root"
exit "$status"
