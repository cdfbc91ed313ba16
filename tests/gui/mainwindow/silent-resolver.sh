#!/bin/sh
# Runs one window test in a mount namespace of its own whose /etc/resolv.conf names only a local
# server that never answers (the test opens it on 127.0.0.153:53), and whose nsswitch.conf asks
# files and DNS alone: a name look-up then waits for its time-out and nothing leaves the machine.
# Exit 77 (skipped) without the rights for it.
# Usage: silent-resolver.sh TEST_PROGRAM GTEST_FILTER
set -eu
[ "$(id -u)" = 0 ] || { echo "needs root for a mount namespace"; exit 77; }
command -v unshare >/dev/null || { echo "unshare is missing"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'nameserver 127.0.0.153\noptions timeout:2 attempts:1\n' >"$dir/resolv.conf"
printf 'hosts: files dns\n' >"$dir/nsswitch.conf"
QUILLON_SILENT_RESOLVER=127.0.0.153 unshare --mount --propagation private sh -c '
    mount --bind "$1/resolv.conf" /etc/resolv.conf &&
    mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf &&
    exec "$2" --gtest_filter="$3"' sh "$dir" "$1" "$2"
