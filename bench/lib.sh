# shellcheck shell=bash
# Sourced by the bench scripts: a scratch folder removed at exit with the server a script started, free loopback
# ports, and one nginx serving static pages on two of them.

# Makes $work (karuvo-$1.XXXXXX under the temp folder) and removes it at exit, stopping $server_pid first. $1 also
# names the script in its messages.
bench_work() {
  bench_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-$1.XXXXXX")
  server_pid=
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

bench_cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The nginx configuration up to the servers, for one process in the foreground writing every file in $1; pages go
# out as text/html in UTF-8 and one connection carries every request of a run. $2 is put in the http block before
# the servers (access logging); the caller adds the servers and closes the block.
nginx_conf_head() {
  local dir=$1
  cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
  $2
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { text/html html; }
  default_type application/octet-stream;
  charset UTF-8;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  server_tokens off;
CONF
}

# Starts nginx on two free ports, $port1 and $port2, in $work/nginx, and waits until both serve the path $2. The
# function named $1 writes the configuration: it is called with the folder and reads $port1 and $port2. `timeout`
# ends nginx even if the script is killed. Exits the script when nginx does not start.
start_nginx() {
  local write_conf=$1 probe=$2 dir=$work/nginx
  mkdir -p "$dir/temp"
  for _ in 1 2 3 4 5; do
    port1=$(free_port)
    port2=$(free_port)
    [[ $port1 != "$port2" ]] || continue
    "$write_conf" "$dir" >"$dir/nginx.conf"
    : >"$dir/error.log"
    timeout 7200 nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" &
    server_pid=$!
    for _ in $(seq 100); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port1/$probe" &&
        curl -sf -o /dev/null "http://127.0.0.1:$port2/$probe"; then
        return 0
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    # a port taken between the look-up and nginx's bind: try other ports
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  done
  echo "$bench_name: nginx did not start:" >&2
  cat "$dir/error.log" >&2
  exit 1
}
