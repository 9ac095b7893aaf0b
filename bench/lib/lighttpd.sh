# Sourced by the bench scripts: a lighttpd with mod_cgi on a free loopback
# port, serving WORK/site and running the programs of WORK/bin as CGI.
#   start_bench_lighttpd WORK 'ENVIRONMENT' [WAIT_URL_PATH]
# ENVIRONMENT is the inside of lighttpd's setenv.add-environment list, e.g.
# '"KIVORA_HOME" => "/tmp/x"'. Sets `port`; the server writes WORK/lighttpd.pid,
# which the caller's exit trap uses to stop it.
start_bench_lighttpd() {
  local work=$1 environment=$2 wait_path=${3:-}
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$work/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$work/site"
server.pid-file = "$work/lighttpd.pid"
server.errorlog = "$work/error.log"
server.max-connections = 256
alias.url = ("/cgi-bin/" => "$work/bin/")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
setenv.add-environment = ($environment)
CONF
  lighttpd -f "$work/lighttpd.conf"
  if [[ -n "$wait_path" ]]; then
    for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port$wait_path" >/dev/null && return 0; sleep 0.1; done
  fi
}
