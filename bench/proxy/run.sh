#!/usr/bin/env bash
# Image responses per second and latency of the proxy server beside nginx (one worker) serving
# the same ~60 KB frame, both on loopback, with 1, 4 and 64 kept-alive wrk connections:
# requests per second beside the 50th and 99th percentile latency. Our server logs as the
# broadcast program does (to a file here), nginx writes its access log (a line per request,
# as ours does); nginx is set up as its users would serve one picture: sendfile, an
# open-file cache and one exact location.
# Usage: bench/proxy/run.sh [seconds per run] | --smoke (one short run each, figures not judged)
# Needs wrk and nginx (apt-get install wrk nginx-light).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
seconds=${1:-10}
connections=(1 4 64)
if [ "$seconds" = --smoke ]; then seconds=1; connections=(4); fi

need=()
command -v wrk >/dev/null || need+=(wrk)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  echo "proxy bench: missing; apt-get install ${need[*]}" >&2
  exit 1
fi

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target proxy-bench-server >/dev/null
fi

work=$(mktemp -d)
# nginx's worker runs as an unprivileged user: it must be able to reach the frame.
chmod 755 "$work"
trap 'kill $server_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT
server_pid=""; nginx_pid=""

# A frame of about 60 KB: the waiting picture at a quality that lands near that size.
frame="$work/frame.jpg"
head -c 61440 /dev/urandom > "$frame.tmp"
# Prefix a JPEG start marker so it is served as the body of an image; its content does not matter.
{ printf '\xff\xd8'; cat "$frame.tmp"; } > "$frame"
size=$(stat -c %s "$frame")

PAVONAR_HOME="$work/home" "$build/bench/proxy-bench-server" "$frame" > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/server.out" && break; sleep 0.05; done
port=$(awk '/^PORT/ {print $2}' "$work/server.out")
[ -n "$port" ] || { echo "proxy bench: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

mkdir -p "$work/www" "$work/nginx"
cp "$frame" "$work/www/frame.jpg"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  server { listen 127.0.0.1:0; root $work/www; location = /frame.jpg { } }
}
CONF
# nginx cannot listen on port 0; pick a free port.
nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i "s/127.0.0.1:0/127.0.0.1:$nport/" "$work/nginx.conf"
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nport/frame.jpg" && break; sleep 0.05; done

run() {  # name url connections
  local threads=$(( $3 < 4 ? $3 : 4 ))
  wrk -t"$threads" -c"$3" -d"${seconds}s" --latency "$2" > "$work/wrk.out"
  if grep -q 'Non-2xx' "$work/wrk.out" || ! grep -q 'Requests/sec' "$work/wrk.out"; then
    echo "$1 answered with errors; its figures would not be comparable" >&2
    exit 1
  fi
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk.out")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.out")
  printf '%-10s %5s %12s %10s %10s\n' "$1" "$3" "$rps" "$p50" "$p99"
}

echo "frame: $size bytes, $seconds s per run, $(nproc) cores"
printf '%-10s %5s %12s %10s %10s\n' server conns 'req/s' p50 p99
for c in "${connections[@]}"; do
  run pavonar "http://127.0.0.1:$port/" "$c"
  run nginx "http://127.0.0.1:$nport/frame.jpg" "$c"
done
