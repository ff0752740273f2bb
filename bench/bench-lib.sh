# Shared pieces of the load benchmarks, sourced by bench/*/run.sh: a temporary work folder removed
# on exit, every process started here ended by its PID, free loopback ports, and a loopback nginx
# origin serving $work/www.

work="$(mktemp -d /tmp/vantrel-bench.XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free loopback port (the system picks it; nothing listens on it afterwards).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on $1 ($2)"; exit 1
}

# start_origin: nginx on 127.0.0.1:$origin_port serving $work/www (fill it first).
start_origin() {
  origin_port=$(free_port)
  mkdir -p "$work/www" "$work/nginx"
  chmod -R a+rX "$work/www"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  server { listen 127.0.0.1:$origin_port backlog=1024; root $work/www; }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr" &
  pids+=($!)
  wait_port "$origin_port" nginx
}
