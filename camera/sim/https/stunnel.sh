#!/bin/sh
# Stand-in for the camera's TLS tunnel script (/etc/init.d/stunnel.sh): a
# socat TLS listener on the HTTPS port that serves the certificate in use,
# "/mnt/user/conf.d/server.pem" (certificate and key in one file), and passes
# each connection to the HTTP front end. Its ports are in the tunnel's own
# configuration, "/etc/stunnel/stunnel.conf" ("accept = PORT",
# "connect = HOST:PORT"), written at set-up. Paths are under CAMERA_ROOT.
#   stunnel.sh start|stop|restart     exit 0 once the listener accepts, 1 when
#                                     it cannot start (e.g. an unreadable
#                                     certificate)
root=${CAMERA_ROOT:?CAMERA_ROOT is not set}
conf=$root/etc/stunnel/stunnel.conf
pem=$root/mnt/user/conf.d/server.pem
pidfile=$root/var/run/stunnel.pid
mkdir -p "$root/var/run" "$root/var/log"
echo "stunnel.sh $*" >>"$root/var/log/stunnel.calls"

stop_tunnel() {
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null
  return 0
}

listening() {
  ss -Hltn "sport = :$1" 2>/dev/null | grep -q LISTEN
}

start_tunnel() {
  accept=$(sed -n 's/^accept *= *//p' "$conf" 2>/dev/null)
  connect=$(sed -n 's/^connect *= *//p' "$conf" 2>/dev/null)
  if [ -z "$accept" ] || [ -z "$connect" ]; then
    echo "stunnel.sh: no accept/connect in $conf"
    return 1
  fi
  socat "OPENSSL-LISTEN:$accept,bind=127.0.0.1,reuseaddr,fork,cert=$pem,verify=0" "TCP:$connect" \
    </dev/null >>"$root/var/log/stunnel.out" 2>&1 &
  pid=$!
  echo "$pid" >"$pidfile"
  for _ in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$pidfile"
      echo "stunnel.sh: the tunnel did not start with $pem"
      return 1
    fi
    listening "$accept" && return 0
    sleep 0.05
  done
  echo "stunnel.sh: the tunnel does not listen on $accept"
  stop_tunnel
  return 1
}

case "$1" in
  start) start_tunnel ;;
  stop) stop_tunnel ;;
  restart) stop_tunnel && start_tunnel ;;
  *) echo "usage: stunnel.sh start|stop|restart"; exit 2 ;;
esac
