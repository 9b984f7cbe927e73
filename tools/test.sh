#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds everything and runs every test.
#   tools/test.sh               the normal build in build/
#   tools/test.sh --sanitizers  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   tools/test.sh --fuzz        libFuzzer build (clang) of the fuzz targets only, in build-fuzz/;
#                               runs every target for FUZZ_SECONDS (30) from its corpus, fails on
#                               a finding (kept in build-fuzz/fuzz-findings/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mode=normal
case "${1:-}" in
  "") ;;
  --sanitizers) mode=sanitizers ;;
  --fuzz) mode=fuzz ;;
  *) echo "usage: $0 [--sanitizers|--fuzz]" >&2; exit 64 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  tools/install-deps.sh
elif command -v sudo >/dev/null; then
  sudo tools/install-deps.sh
else
  echo "test.sh: not root and no sudo; assuming the dependencies are installed" >&2
fi

jobs=$(nproc)
if [ "$mode" = fuzz ]; then
  build=build-fuzz
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPAVONAR_FUZZ=ON \
        -DPAVONAR_WITH_QT=OFF -DPAVONAR_BUILD_TESTS=OFF -DPAVONAR_BUILD_BENCH=OFF
  cmake --build "$build" -j "$jobs" --target pavonar_fuzz_targets
  # Each target starts from a copy of its corpus, so the repository is never written.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  findings="$top/$build/fuzz-findings"
  mkdir -p "$findings"
  targets=$(find "$build/fuzz" -maxdepth 1 -type f -perm -u+x | sort)
  [ -n "$targets" ] || { echo "test.sh: no fuzz targets in $build/fuzz" >&2; exit 1; }
  # One target per core at a time; each runs single-threaded for its whole time.
  fuzz_one() {
    local target=$1 name flags=()
    name=$(basename "$target")
    mkdir -p "$work/$name"
    if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/$name/"; fi
    # fuzz/<target>.flags: extra libFuzzer flags of that target (e.g. a larger -max_len).
    if [ -f "fuzz/$name.flags" ]; then read -r -a flags <"fuzz/$name.flags"; fi
    if "$target" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
         "${flags[@]}" -artifact_prefix="$findings/$name-" "$work/$name" >"$work/$name.log" 2>&1; then
      echo "fuzz: $name: $(grep -E '^Done [0-9]+ runs' "$work/$name.log" || echo done)"
      touch "$work/$name.passed"
    else
      echo "fuzz: $name: FINDING"
      tail -n 60 "$work/$name.log"
    fi
  }
  echo "fuzz: each target for ${FUZZ_SECONDS:-30} s, $jobs at a time"
  running=0
  for target in $targets; do
    if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
    fuzz_one "$target" &
    running=$((running + 1))
  done
  wait
  failed=()
  for target in $targets; do
    name=$(basename "$target")
    [ -e "$work/$name.passed" ] || failed+=("$name")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $findings)" >&2
    exit 1
  fi
  exit 0
fi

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
tools/test-peers/install.sh "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
