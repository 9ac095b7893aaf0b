#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the database tests.
#
#   pg_cluster.sh start DIR   initdb a cluster in DIR/data as the postgres user,
#                             start it on a free loopback port (TCP only, socket
#                             in DIR), create the database "kivora" and print the
#                             port on standard output
#   pg_cluster.sh stop DIR    stop the server and remove DIR
#
# PostgreSQL refuses to run as root, so the cluster belongs to the unprivileged
# "postgres" user; DIR is handed to that user for the duration.
set -euo pipefail

action=${1:?usage: pg_cluster.sh start|stop DIR}
dir=${2:?usage: pg_cluster.sh start|stop DIR}

bindir() {
    local candidate
    for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        [[ -x $candidate/initdb ]] && { echo "$candidate"; return; }
    done
    dirname "$(command -v initdb)"
}

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start() {
    local bin port
    bin=$(bindir)
    mkdir -p "$dir"
    [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c max_connections=40" \
            start >/dev/null 2>&1; then
            as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres kivora
            echo "$port"
            return 0
        fi
    done
    echo "pg_cluster.sh: the server did not start; see $dir/server.log" >&2
    return 1
}

stop() {
    local bin
    bin=$(bindir)
    if [[ -f $dir/data/postmaster.pid ]]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case $action in
    start) start ;;
    stop) stop ;;
    *) echo "usage: pg_cluster.sh start|stop DIR" >&2; exit 2 ;;
esac
