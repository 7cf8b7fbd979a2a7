#!/usr/bin/env bash
# The broker of the Windows build's MQTT tests: Debian's mosquitto on a free
# loopback port, started before those tests and stopped after them (a CTest
# fixture), on the Linux side, where Wine runs the tests. DIR/port holds its
# port for the tests. Usage: mqtt_broker_fixture.sh start|stop DIR
set -euo pipefail
dir=$2
case $1 in
start)
  mkdir -p "$dir"
  [ -f "$dir/mosquitto.pid" ] && kill "$(cat "$dir/mosquitto.pid")" 2>/dev/null || true
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  {
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port"
    # As root, mosquitto would become the user "mosquitto".
    [ "$(id -u)" -ne 0 ] || echo "user root"
  } >"$dir/mosquitto.conf"
  setsid mosquitto -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 </dev/null &
  echo $! >"$dir/mosquitto.pid"
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port" >"$dir/port"
      echo "mosquitto on 127.0.0.1:$port"
      exit 0
    fi
    sleep 0.05
  done
  cat "$dir/mosquitto.log" >&2
  exit 1
  ;;
stop)
  [ -f "$dir/mosquitto.pid" ] && kill "$(cat "$dir/mosquitto.pid")" 2>/dev/null || true
  rm -f "$dir/mosquitto.pid" "$dir/port"
  ;;
esac
