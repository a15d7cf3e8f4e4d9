#!/bin/sh
# Runs a test in a network namespace of its own, with its own loopback, so that the test may drop
# packets there (nftables) as a dying network path does, and nothing of the machine's network
# is seen or changed. Exits 77, which ctest counts as a skip, where it cannot.
#   in_private_network.sh TEST [ARGUMENT...]   (as root)
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v nft >/dev/null ||
  ! command -v ip >/dev/null; then
  echo "SKIP: a network of the test's own needs root, unshare, ip and nft (nftables)"
  exit 77
fi
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' sh "$@"
