#!/usr/bin/env bash
# The Wayland screen through the desktop's screen-sharing portal, for real: screen_share_test.py
# drives pavonar-broadcast and the "Screen Share" dialog in a headless GNOME session.
#
#   run-screen-share.sh BIN_DIR
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a package is missing).
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
exec "$here/in-gnome-session.sh" "$bin" /usr/bin/python3 "$here/screen_share_test.py" --bin "$bin"
