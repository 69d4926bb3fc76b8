#!/bin/sh
# Stand-in for the HTTP front end's restart script (/etc/init.d/lighttpd.sh):
# the front end stand-in keeps running, so this only records that it was
# asked ("lighttpd.sh ARGS" in /var/log/lighttpd.calls under CAMERA_ROOT).
root=${CAMERA_ROOT:?CAMERA_ROOT is not set}
mkdir -p "$root/var/log"
echo "lighttpd.sh $*" >>"$root/var/log/lighttpd.calls"
exit 0
