#!/usr/bin/env bash
# A cluster of N Octave parallel-package servers on this one machine, for the
# tests, in namespaces of the test's own, and COMMAND run as its client.
#
# The package gives a server fixed ports (12501, 12502), a pid file named
# after the host (/tmp/.octave-<hostname>.pid), and refuses to run as root;
# so each server gets a network namespace, a host name (UTS namespace) and a
# user namespace in which it is not root of its own, all inside one private
# user, network, mount and pid namespace made here:
#  - the servers sit at 10.77.0.2 ... 10.77.0.(N+1) on a bridge whose end,
#    10.77.0.1, is the client's; those addresses exist only in these
#    namespaces, so two runs on one machine never meet, and nothing of the
#    machine's own network is touched;
#  - a server's user namespace maps it to uid 1000 there but to the caller's
#    own uid outside, so it reads whatever the caller can read (a clone in a
#    private folder, as root or not);
#  - the host names are flsrv-<pid>-<i>, unique on the machine, named in an
#    /etc/hosts of this mount namespace's own; their pid and error-log files
#    in /tmp are removed at the end;
#  - this script is process 1 of the pid namespace: when it ends, every
#    process left in it (servers and their workers) is killed.
# Needs unshare and nsenter (util-linux) and ip (iproute2), and user
# namespaces (user.max_user_namespaces > 0).
#
# Usage: cluster_namespace.sh N LIMIT COMMAND [ARG ...]
#   COMMAND sees FUSEDLAYERS_CLUSTER="flsrv-<pid>-1 flsrv-<pid>-2 ..." (the
#   servers' names, in this namespace's /etc/hosts) in its
#   environment; the script's exit status is COMMAND's (124 after LIMIT s).
set -u
if [ "${FUSEDLAYERS_CLUSTER_INSIDE:-}" != 1 ]; then
  FUSEDLAYERS_CLUSTER_INSIDE=1 FUSEDLAYERS_CLUSTER_TAG="flsrv-$$" \
    exec unshare --user --map-root-user --net --mount --pid --fork --mount-proc --kill-child \
    "$0" "$@"
fi

n=${1:?usage: cluster_namespace.sh N LIMIT COMMAND [ARG ...]}
limit=$2
shift 2
tag=$FUSEDLAYERS_CLUSTER_TAG
octave_bin=$(command -v octave-cli)
server=/usr/libexec/octave-pserver
[ -x "$server" ] || server=$(command -v octave-pserver)

hosts_file=$(mktemp)
cleanup() {
  rm -f /tmp/.octave-"$tag"-*.pid /tmp/octave_error-"$tag"-* "$hosts_file"
}
trap cleanup EXIT

# The servers look up every peer's name (getnameinfo): a hosts file of this
# mount namespace's own names the addresses.
{
  echo "127.0.0.1 localhost"
  echo "10.77.0.1 $tag-client"
  for i in $(seq "$n"); do echo "10.77.0.$((i + 1)) $tag-$i"; done
} > "$hosts_file"
mount --bind "$hosts_file" /etc/hosts

ip link set lo up
ip link add br0 type bridge
ip addr add 10.77.0.1/24 dev br0
ip link set br0 up

hosts=""
for i in $(seq "$n"); do
  address=10.77.0.$((i + 1))
  name=$tag-$i
  # The server's side: wait for the interface, take the address and the
  # name, then run the server as a non-root user of a namespace of its own.
  unshare --net --uts -- bash -c '
    until ip link show eth0 > /dev/null 2>&1; do sleep 0.02; done
    ip addr add '"$address"'/24 dev eth0
    ip link set eth0 up
    ip link set lo up
    hostname '"$name"'
    exec unshare --user --map-user=1000 --map-group=1000 -- \
      env HOME=/tmp FUSEDLAYERS_SERVER='"$i"' "'"$server"'" --octave-binary="'"$octave_bin"'" --no-auth
  ' > "/tmp/octave_error-$name-start.log" 2>&1 &
  holder=$!
  # The interface goes where the holder's network is: wait until it has its own.
  until [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
  ip link add "veth$i" type veth peer name eth0 netns "$holder"
  ip link set "veth$i" master br0
  ip link set "veth$i" up
  hosts="$hosts $name"
done

# Each server listens once it has written its pid file.
for i in $(seq "$n"); do
  for _ in $(seq 200); do
    [ -s "/tmp/.octave-$tag-$i.pid" ] && break
    sleep 0.05
  done
  if [ ! -s "/tmp/.octave-$tag-$i.pid" ]; then
    echo "cluster_namespace: server $i did not start:" >&2
    cat "/tmp/octave_error-$tag-$i-start.log" >&2
    exit 1
  fi
done

FUSEDLAYERS_CLUSTER=${hosts# } timeout "$limit" "$@"
