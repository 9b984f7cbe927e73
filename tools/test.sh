#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds everything and runs every test.
#   tools/test.sh               the normal build in build/
#   tools/test.sh --sanitizers  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mode=normal
case "${1:-}" in
  "") ;;
  --sanitizers) mode=sanitizers ;;
  *) echo "usage: $0 [--sanitizers]" >&2; exit 64 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  tools/install-deps.sh
elif command -v sudo >/dev/null; then
  sudo tools/install-deps.sh
else
  echo "test.sh: not root and no sudo; assuming the dependencies are installed" >&2
fi

jobs=$(nproc)
if [ "$mode" = sanitizers ]; then
  build=build-asan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVONAR_SANITIZE=ON \
        -DPAVONAR_WITH_QT=OFF -DPAVONAR_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=build
  cmake -S . -B "$build" -G Ninja
fi
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
