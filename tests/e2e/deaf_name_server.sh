#!/bin/sh
# Runs "$@" where the name server never answers: in a user, mount and
# network namespace of its own, /etc/resolv.conf names 127.0.0.1, where a
# socket takes every query and answers none. Exits 125 when the namespaces
# cannot be made here.
unshare -rmn true 2>/dev/null || exit 125
exec unshare -rmn sh -c '
ip link set lo up || exit 125
conf=$(mktemp) || exit 125
echo "nameserver 127.0.0.1" > "$conf"
mount --bind "$conf" /etc/resolv.conf || exit 125
exec python3 -c "
import socket, subprocess, sys
deaf = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
deaf.bind((\"127.0.0.1\", 53))
sys.exit(subprocess.call(sys.argv[1:]))" "$@"' sh "$@"
