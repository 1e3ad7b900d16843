#!/usr/bin/env bash
# vorl record --metrics through Debian's node_exporter (textfile collector) into Prometheus,
# both started here on 127.0.0.1 and ended here: a query over the HTTP API returns the
# simulated unit's temperature, a silent unit gives vorl_up 0, promtool accepts the file.
#   run_round_trip.sh BIN_DIR RULES_DIR      exit 77 (a skip) where the servers are not installed
set -euo pipefail
bin=${1:?usage: run_round_trip.sh BIN_DIR RULES_DIR}
rules=$(realpath "${2:?usage: run_round_trip.sh BIN_DIR RULES_DIR}/vorl.rules.yml")
export LC_ALL=C.UTF-8

for tool in prometheus prometheus-node-exporter promtool curl; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (Debian packages prometheus, prometheus-node-exporter, curl): no round trip here" >&2
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "round trip: $*" >&2
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
    exit 1
}

# Polls "$@" every 0.2 s until it succeeds or the seconds run out.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# Starts a server on a free port of 127.0.0.1: tries ports until one is taken by it.
# start_server NAME URL_PATH COMMAND... (COMMAND holds PORT where the port goes); sets PORT.
start_server() {
    local name=$1 path=$2
    shift 2
    for attempt in 1 2 3 4 5; do
        PORT=$((20000 + RANDOM % 40000))
        local args=("${@//PORT/$PORT}")
        "${args[@]}" >"$work/$name.log" 2>&1 &
        local pid=$!
        if wait_for 60 server_answers "$pid" "http://127.0.0.1:$PORT$path"; then
            kill -0 "$pid" 2>/dev/null && { pids+=("$pid"); return 0; }
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    fail "$name did not start on 127.0.0.1"
}

server_answers() {
    kill -0 "$1" 2>/dev/null || return 0 # ended: the caller sees it and tries another port
    curl -fsS -o /dev/null "$2" 2>/dev/null
}

query() {
    curl -fsS --get "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/query" --data-urlencode "query=$1"
}

# The value of the query's one sample, or nothing.
query_value() {
    query "$1" | sed -n 's/.*"value":\[[0-9.]*,"\([^"]*\)"\].*/\1/p'
}

# The simulated unit, and vorl recording it with a metrics file in node_exporter's folder.
mkdir "$work/textfile"
"$bin/vorl-sim" --link "$work/unit" >"$work/sim.log" 2>&1 &
sim=$!
pids+=("$sim")
wait_for 30 test -e "$work/unit" || fail "vorl-sim did not start"
metrics=$work/textfile/vorl.prom
"$bin/vorl" --port "$work/unit" record --interval 0.5 --output "$work/run.csv" --metrics "$metrics" \
    >"$work/vorl.log" 2>&1 &
vorl=$!
pids+=("$vorl")
wait_for 30 grep -q '^vorl_tec_temperature_celsius{' "$metrics" 2>/dev/null || fail "no metrics file"
promtool check metrics <"$metrics" || fail "promtool check metrics refused the file"

start_server node_exporter /metrics prometheus-node-exporter --web.listen-address=127.0.0.1:PORT \
    --collector.disable-defaults --collector.textfile --collector.textfile.directory="$work/textfile"
NODE_PORT=$PORT
cat >"$work/prometheus.yml" <<EOF_CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$NODE_PORT']
EOF_CONFIG
start_server prometheus /-/ready prometheus --config.file="$work/prometheus.yml" \
    --storage.tsdb.path="$work/data" --web.listen-address=127.0.0.1:PORT
PROMETHEUS_PORT=$PORT

has_temperature() { [ -n "$(query_value 'vorl_tec_temperature_celsius{laser_serial="LD-40417"}')" ]; }
wait_for 90 has_temperature || fail "Prometheus has no vorl_tec_temperature_celsius: $(query vorl_tec_temperature_celsius)"
temperature=$(query_value 'vorl_tec_temperature_celsius{laser_serial="LD-40417"}')
# The value is one the recording holds in its tec_temperature column, compared as a number:
# Prometheus gives 24.20 as "24.2".
cut -d, -f5 "$work/run.csv" | awk -v t="$temperature" '$1 ~ /^-?[0-9]/ && $1 + 0 == t + 0 { found = 1 } END { exit !found }' ||
    fail "Prometheus has $temperature, which the recording does not hold"
[ "$(query_value 'vorl_up{laser_serial="LD-40417"}')" = 1 ] || fail "vorl_up is not 1 while the unit answers"
echo "Prometheus has the unit's temperature: $temperature"
# Captured first: grep -q would end the pipe early, and pipefail take curl's SIGPIPE for a failure.
loaded=$(curl -fsS "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/rules")
[[ "$loaded" == *'"name":"VorlUnitDown"'* ]] || fail "the rules were not loaded: $loaded"

# The unit goes silent: the next row gets no reply, vorl_up 0 reaches Prometheus.
kill -USR2 "$sim"
is_down() { [ "$(query_value 'vorl_up{laser_serial="LD-40417"}')" = 0 ]; }
wait_for 90 is_down || fail "vorl_up did not become 0 for a silent unit: $(query vorl_up)"
echo "A silent unit gives vorl_up 0"
promtool check metrics <"$metrics" || fail "promtool check metrics refused the file of a silent unit"

# The recorder ends: its file says the unit is not up.
kill -TERM "$vorl"
wait "$vorl" || fail "vorl record did not end with 0"
grep -q '^vorl_up{.*} 0$' "$metrics" || fail "the metrics file does not say vorl_up 0 after the end"
