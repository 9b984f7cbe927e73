#!/bin/bash
# Brings up a headless GNOME session on the session bus it is started on, with a screen of
# SCREEN_SIZE (default 1280x720), runs the command given, and returns its status. Logs go to
# $HOME/*.log.
#
#   gnome-session.sh COMMAND...
set -u
cd "$HOME"

wait_for() {  # WHAT TRIES COMMAND...: polls every 0.05 s
  local what=$1 tries=$2
  shift 2
  for _ in $(seq "$tries"); do "$@" 2>/dev/null && return 0; sleep 0.05; done
  echo "session: $what did not come up" >&2
  return 1
}
bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q "boolean true"
}

/usr/libexec/at-spi-bus-launcher --launch-immediately >at-spi.log 2>&1 &
mutter --headless --virtual-monitor "${SCREEN_SIZE:-1280x720}" --wayland --no-x11 >mutter.log 2>&1 &
wait_for "mutter" 200 test -S "$XDG_RUNTIME_DIR/wayland-0" || exit 1
export WAYLAND_DISPLAY=wayland-0
pipewire >pipewire.log 2>&1 &
wait_for "pipewire" 200 test -S "$XDG_RUNTIME_DIR/pipewire-0" || exit 1
wireplumber >wireplumber.log 2>&1 &
wait_for "mutter's screen cast" 200 bus_name_owned org.gnome.Mutter.ScreenCast || exit 1
/usr/libexec/xdg-desktop-portal-gnome >portal-gnome.log 2>&1 &
wait_for "the GNOME portal" 200 bus_name_owned org.freedesktop.impl.portal.desktop.gnome || exit 1
/usr/libexec/xdg-desktop-portal >portal.log 2>&1 &
wait_for "the portal" 200 bus_name_owned org.freedesktop.portal.Desktop || exit 1

"$@"
