#!/usr/bin/env bash
# capture-bench.sh - run capture command(s) against a bounded loopback UDP flood
# and report sent / captured / dropped / capture ratio / capturer CPU.
#
# usage:
#   capture-bench.sh [-r pps(0=max)] [-n count] [-s payload] [-p port] [-d 127.x.y.z|::1]
#                    [-k bind|read|none] [-P] [-T ready_timeout_s] [-W settle_s]
#                    [-F flood_time_limit_s] [-L label_prefix]
#                    -c 'CAPTURE COMMAND with {OUT} and {PORT} placeholders' [-c '...' ...]
#
#   Each -c is one capturer. {OUT} becomes a fresh output path in a temp dir
#   ({OUT} may be left out, e.g. "tcpdump -i lo -w /dev/null"); {PORT} becomes
#   the flood port. Capturers run one after the other, each against its own
#   flood (default), or all at once against one flood with -P (side by side).
#
#   The command is wrapped in /usr/bin/time -v; it is considered ready when its
#   stdout/stderr shows a line matching READY_RE (default matches tcpdump,
#   dumpcap, tshark and pcapcount banners) or after -T seconds; it is stopped
#   with SIGTERM (-S to change) -W seconds after the flood ends.
#
#   "captured" is taken, in this order of preference, from:
#     1. the number of flood datagrams (udp dst port PORT) in {OUT}, counted
#        with tcpdump -r, when {OUT} exists and is a pcap/pcapng file;
#     2. the tool's own report: "N packets captured" (tcpdump, tshark,
#        pcapcount), "Packets captured: N" (dumpcap), or "captured=N".
#   "dropped" is parsed from "N packets dropped by kernel" (tcpdump,
#   pcapcount), dumpcap's "received/dropped ...: R/D", tshark's
#   "N packets dropped", or "dropped=N". A product's headless mode should
#   print "captured=N dropped=M" (or the tcpdump lines) on exit.
#
# Output: one RESULT line per capturer (key=value), then a table.
# Requires: udpflood (built as build/bench/udpflood, or by hand:
#           gcc -O2 -o /tmp/udpflood bench/udpflood.c -lpthread),
#           /usr/bin/time, tcpdump (for counting files).
set -u

RATE=0 COUNT=1000000 SIZE=64 PORT=9999 DST=127.0.0.1 SINK=bind PAR=0
READY_T=15 SETTLE=2 FLOOD_T=120 SIG=TERM LABEL=""
READY_RE='listening on|Capturing on|pcapcount: listening|READY'
# The flood the build made (build/bench/udpflood), else /tmp/udpflood; UDPFLOOD overrides both.
here=$(cd "$(dirname "$0")" && pwd)
FLOOD=${UDPFLOOD:-$here/../build/bench/udpflood}
[ -x "$FLOOD" ] || FLOOD=/tmp/udpflood
CMDS=()

while getopts "r:n:s:p:d:k:PT:W:F:S:L:R:c:h" o; do
  case $o in
    r) RATE=$OPTARG ;; n) COUNT=$OPTARG ;; s) SIZE=$OPTARG ;; p) PORT=$OPTARG ;;
    d) DST=$OPTARG ;; k) SINK=$OPTARG ;; P) PAR=1 ;; T) READY_T=$OPTARG ;;
    W) SETTLE=$OPTARG ;; F) FLOOD_T=$OPTARG ;; S) SIG=$OPTARG ;; L) LABEL=$OPTARG ;;
    R) READY_RE=$OPTARG ;; c) CMDS+=("$OPTARG") ;;
    *) sed -n '2,32p' "$0"; exit 2 ;;
  esac
done
[ ${#CMDS[@]} -gt 0 ] || { echo "need at least one -c 'command'" >&2; exit 2; }
[ -x "$FLOOD" ] || { echo "missing $FLOOD (build udpflood.c)" >&2; exit 2; }
case $DST in 127.*|::1) ;; *) echo "refusing: $DST is not loopback" >&2; exit 2 ;; esac

WD=$(mktemp -d /tmp/capbench.XXXXXX)
declare -a TPID LBL

softnet_drops() { # sum of column 2 (hex) of /proc/net/softnet_stat
  local s=0 d; while read -r _ d _; do s=$((s + 16#$d)); done < /proc/net/softnet_stat; echo $s; }
udp_rcvbuf_err() { awk '/^Udp:/{n++; if(n==1){for(i=1;i<=NF;i++)h[i]=$i} else {for(i=1;i<=NF;i++) if(h[i]=="RcvbufErrors") print $i}}' /proc/net/snmp; }

start_cap() { # idx
  local i=$1 c=${CMDS[$1]} d=$WD/cap$1
  mkdir -p "$d"
  c=${c//\{OUT\}/$d/out.pcap}; c=${c//\{PORT\}/$PORT}
  echo "$c" > "$d/cmd"; echo "${CMDS[$1]}" > "$d/label"
  /usr/bin/time -v -o "$d/time" bash -c "exec $c" > "$d/stdout" 2> "$d/stderr" &
  TPID[$i]=$!
}

wait_ready() { # idx
  local d=$WD/cap$1 t=0
  while [ "$t" -lt $((READY_T * 10)) ]; do
    grep -qE "$READY_RE" "$d/stdout" "$d/stderr" 2>/dev/null && { sleep 0.5; return 0; }
    kill -0 "${TPID[$1]}" 2>/dev/null || { echo "capturer $1 exited early:" >&2; cat "$d/stderr" >&2; return 1; }
    sleep 0.1; t=$((t + 1))
  done
  echo "capturer $1: no ready line after ${READY_T}s, continuing" >&2
}

stop_cap() { # idx
  local tp=${TPID[$1]} ch
  ch=$(ps -o pid= --ppid "$tp" | tr -d ' ' | head -1)
  [ -n "$ch" ] && kill -"$SIG" "$ch" 2>/dev/null
  local t=0
  while kill -0 "$tp" 2>/dev/null && [ $t -lt 150 ]; do sleep 0.1; t=$((t + 1)); done
  if kill -0 "$tp" 2>/dev/null; then [ -n "$ch" ] && kill -KILL "$ch" 2>/dev/null; fi
  wait "$tp" 2>/dev/null
}

run_flood() { # -> sets FLOODLINE
  SN0=$(softnet_drops); RB0=$(udp_rcvbuf_err)
  FLOODLINE=$("$FLOOD" -d "$DST" -p "$PORT" -n "$COUNT" -s "$SIZE" -r "$RATE" -t "$FLOOD_T" -k "$SINK")
  SN1=$(softnet_drops); RB1=$(udp_rcvbuf_err)
}

kv() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2" | head -1; }

report() { # idx
  local i=$1 d=$WD/cap$1 err out cap="" fcap="" drop="" src
  err=$(cat "$d/stderr" "$d/stdout" 2>/dev/null)
  if [ -s "$d/out.pcap" ]; then
    fcap=$(tcpdump -nn -r "$d/out.pcap" "udp and dst port $PORT" 2>/dev/null | wc -l)
  fi
  cap=$(sed -nE 's/^ *([0-9]+) packets? captured.*/\1/p; s/.*Packets captured: ([0-9]+).*/\1/p' <<<"$err" | tail -1)
  [ -z "$cap" ] && cap=$(kv captured "$err")
  drop=$(sed -nE 's/^ *([0-9]+) packets? dropped by kernel.*/\1/p; s/.*received\/dropped on interface .*: [0-9]+\/([0-9]+) .*/\1/p; s/^ *([0-9]+) packets? dropped.*/\1/p' <<<"$err" | tail -1)
  [ -z "$drop" ] && drop=$(kv dropped "$err")
  # tshark prints a drop line only when drops > 0
  [ -z "$drop" ] && grep -qE 'packets? captured' <<<"$err" && grep -q tshark "$d/label" && drop=0
  local recv; recv=$(sed -nE 's/^ *([0-9]+) packets? received by filter.*/\1/p' <<<"$err" | tail -1)
  local sent; sent=$(kv sent "$FLOODLINE")
  local srate; srate=$(kv rate "$FLOODLINE")
  local best=${fcap:-$cap}; src=$([ -n "$fcap" ] && echo file || echo tool)
  local ratio; ratio=$(awk -v c="${best:-0}" -v s="${sent:-0}" 'BEGIN{ if (s>0) printf "%.4f", c/s; else print "nan" }')
  local ut st pc rss
  ut=$(sed -nE 's/.*User time \(seconds\): ([0-9.]+)/\1/p' "$d/time")
  st=$(sed -nE 's/.*System time \(seconds\): ([0-9.]+)/\1/p' "$d/time")
  pc=$(sed -nE 's/.*Percent of CPU this job got: ([0-9]+)%/\1/p' "$d/time")
  rss=$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$d/time")
  local name; name="${LABEL}$(cut -c1-70 "$d/label")"
  echo "RESULT label=\"$name\" offered=$RATE size=$SIZE sent=$sent send_rate=$srate captured=${best:-?} captured_src=$src tool_captured=${cap:-?} file_count=${fcap:--} recv_by_filter=${recv:--} dropped=${drop:-?} ratio=$ratio cpu_user=${ut:-?} cpu_sys=${st:-?} cpu_pct=${pc:-?} maxrss_kb=${rss:-?} lo_backlog_drops=$((SN1 - SN0)) sink_rcvbuf_drops=$((RB1 - RB0))"
}

RESULTS=()
if [ "$PAR" = 1 ]; then
  for i in "${!CMDS[@]}"; do start_cap "$i"; done
  for i in "${!CMDS[@]}"; do wait_ready "$i"; done
  run_flood; echo "FLOOD $FLOODLINE"; sleep "$SETTLE"
  for i in "${!CMDS[@]}"; do stop_cap "$i"; done
  for i in "${!CMDS[@]}"; do RESULTS+=("$(report "$i")"); done
else
  for i in "${!CMDS[@]}"; do
    start_cap "$i"; wait_ready "$i"
    run_flood; echo "FLOOD $FLOODLINE"; sleep "$SETTLE"
    stop_cap "$i"; RESULTS+=("$(report "$i")")
  done
fi
printf '%s\n' "${RESULTS[@]}"
printf '\n%-8s %-9s %-9s %-10s %-9s %-8s %-6s %-5s  %s\n' offered sent send_pps captured dropped ratio cpu_s cpu%  command
for r in "${RESULTS[@]}"; do
  g() { sed -nE "s/.* $1=\"?([^ \"]*)\"?.*/\1/p" <<<"$r"; }
  cpu=$(awk -v u="$(g cpu_user)" -v s="$(g cpu_sys)" 'BEGIN{printf "%.2f", u+s}')
  printf '%-8s %-9s %-9s %-10s %-9s %-8s %-6s %-5s  %s\n' "$(g offered)" "$(g sent)" "$(g send_rate)" "$(g captured)" "$(g dropped)" "$(g ratio)" "$cpu" "$(g cpu_pct)" "$(sed -nE 's/.*label="([^"]*)".*/\1/p' <<<"$r")"
done
[ -n "${KEEP:-}" ] && echo "workdir kept: $WD" || rm -rf "$WD"
