#!/bin/sh
# Runs a test in a network namespace of its own, with only its loopback up, so that a
# fixed port it needs (3000, where developer mode looks for its upstream, or 8080) is
# always free, whatever else listens on this machine. That takes root; otherwise, or where namespaces
# are not allowed, the test runs as it is (and skips when the port is taken).
# Usage: own_network.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
