# Two test hosts for the discovery benchmarks, sourced by them: network namespaces
# "$base-pc" (SUBNET.1, the desktop, its default route over the link) and "$base-tv"
# (SUBNET.2, the TVs; a benchmark adds further addresses to $tv_link), joined by a veth
# pair, and a work folder $work. On exit the processes in $pids are stopped, and the hosts
# and the folder removed.
# Usage: . test_hosts.sh BASE SUBNET   (e.g. pvb$$ 10.232.$(( $$ % 250 )))
base=$1
subnet=$2
pc=$base-pc; tv=$base-tv; pc_link=${base}a; tv_link=${base}b
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$tv" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$pc"; ip netns add "$tv"
ip link add "$pc_link" netns "$pc" type veth peer name "$tv_link" netns "$tv"
ip -n "$pc" addr add "$subnet.1/24" dev "$pc_link"
ip -n "$pc" link set "$pc_link" up; ip -n "$pc" link set lo up
ip -n "$tv" link set "$tv_link" up; ip -n "$tv" link set lo up
ip -n "$pc" route add default via "$subnet.2"
ip -n "$tv" addr add "$subnet.2/24" dev "$tv_link"
