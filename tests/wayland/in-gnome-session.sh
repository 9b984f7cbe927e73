#!/usr/bin/env bash
# Runs a command in a headless GNOME session (mutter without a GPU, PipeWire, WirePlumber,
# the GNOME portal; see gnome-session.sh) run by an unprivileged user in a PID namespace of
# its own, so that every part of it ends with the command. The command runs as that user,
# with HOME a fresh folder; BIN_DIR must be readable by that user. SCREEN_SIZE=WxH sets the
# size of the session's screen (default 1280x720).
#
#   in-gnome-session.sh BIN_DIR COMMAND...
#
# Exit status: the command's, or 77 (skipped: not root, or a package is missing).
set -uo pipefail

bin=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "gnome session: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to run the desktop session as another user"
for tool in unshare setpriv dbus-run-session dbus-send gdbus mutter pipewire wireplumber foot \
            /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
            /usr/libexec/at-spi-bus-launcher /usr/bin/convert; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

user=nobody
uid=$(id -u "$user") && gid=$(id -g "$user") || skip "there is no user $user"
setpriv --reuid="$uid" --regid="$gid" --clear-groups test -x "$bin/pavonar-broadcast" ||
  skip "$user cannot run the programs in $bin"

work=$(mktemp -d)
chmod 755 "$work"
home="$work/home"
mkdir -p "$home/run"
chmod 700 "$home/run"
chown -R "$uid:$gid" "$home"
trap 'rm -rf "$work"' EXIT

# --kill-child: the namespace's first process, and with it everything in it, ends with us.
timeout -k 5 "${SESSION_TIMEOUT:-240}" unshare --pid --fork --mount-proc --kill-child \
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CURRENT_DESKTOP=GNOME \
    XDG_SESSION_TYPE=wayland LANG=C.UTF-8 SCREEN_SHARE_SHOW_LOGS="${SCREEN_SHARE_SHOW_LOGS:-}" \
    SCREEN_SIZE="${SCREEN_SIZE:-1280x720}" \
  dbus-run-session -- /bin/bash "$here/gnome-session.sh" "$@"
status=$?
if [ $status -ne 0 ]; then
  for log in "$home"/*.log; do echo "== $(basename "$log")"; tail -n 25 "$log"; done
fi
exit $status
