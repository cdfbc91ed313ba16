#!/usr/bin/env bash
# Flow export figures against the tools people run; nothing here fails on time.
#   bench/flow-bench.sh export [RECORDS]
#       flow-bench's exporter sends RECORDS (1000000) records to a local nfcapd over UDP:
#       records per second as sent, and what nfdump then lists.
#   bench/flow-bench.sh probes [PACKETS] [ROUNDS]
#       quillon-probe and softflowd side by side on one loopback flood of PACKETS (1000000)
#       64-byte datagrams, each exporting to an nfcapd of its own, ROUNDS (5) times: packets
#       each captured, records and packets nfdump lists for each, and CPU seconds per million
#       packets (user + system, the capture helper included for quillon-probe); medians.
# Run as root (capture), from the source tree, with build/rel built (flow-bench, quillon-probe,
# quillon-capture, udpflood). Uses UDP ports 47411..47413 on 127.0.0.1 only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build/rel}
work=$(mktemp -d /tmp/quillon-flow-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_nfcapd() {  # dir port
    mkdir -p "$1"
    nfcapd -w "$1" -p "$2" -b 127.0.0.1 -t 3600 -B 16777216 >"$1.log" 2>&1 &
    pids+=($!)
    echo $!
    sleep 1
}

stop() {  # pid
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

nfdump_totals() {  # dir -> "records packets"
    nfdump -R "$1" -N -q -o 'fmt:%pkt' | awk '$1 ~ /^[0-9]+$/ {n++; p+=$1} END {printf "%d %d\n", n, p}'
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
case ${1:-} in
export)
    records=${2:-1000000}
    pid=$(start_nfcapd "$work/nf" 47411)
    "$build/bench/flow-bench" export --port 47411 --records "$records"
    sleep 1
    stop "$pid"
    read -r listed packets < <(nfdump_totals "$work/nf")
    echo "nfcapd received: records=$listed (of $records)"
    ;;
probes)
    packets=${2:-1000000}
    rounds=${3:-5}
    filter="udp dst port 47413"
    for round in $(seq "$rounds"); do
        rm -rf "$work"/q "$work"/s
        qn=$(start_nfcapd "$work/q" 47411)
        sn=$(start_nfcapd "$work/s" 47412)
        /usr/bin/time -f "cpu %U %S" -o "$work/q.time" "$build/quillon-probe" --interface lo \
            --filter "$filter" --ipfix 127.0.0.1:47411 2>"$work/q.log" &
        qp=$!
        /usr/bin/time -f "cpu %U %S" -o "$work/s.time" softflowd -d -v 10 -i lo \
            -c "$work/softflowd.ctl" -n 127.0.0.1:47412 "$filter" >"$work/s.log" 2>&1 &
        sp=$!
        sleep 2
        "$build/bench/udpflood" -d 127.0.0.1 -p 47413 -s 64 -n "$packets" -r 0 >"$work/flood"
        sleep 2
        # softflowd exports what it holds only when told to shut down through its control
        # socket (on SIGTERM it ends without exporting).
        softflowctl -c "$work/softflowd.ctl" shutdown >/dev/null
        kill -TERM "$(pgrep -P "$qp" quillon-probe)" 2>/dev/null || true
        wait "$qp" "$sp" 2>/dev/null || true
        sleep 1
        stop "$qn"
        stop "$sn"
        read -r qr qpk < <(nfdump_totals "$work/q")
        read -r sr spk < <(nfdump_totals "$work/s")
        qcap=$(sed -n 's/.*packets \([0-9]*\),.*/\1/p' "$work/q.log" | tail -1)
        qcpu=$(awk '/^cpu/ {print $2 + $3}' "$work/q.time")
        scpu=$(awk '/^cpu/ {print $2 + $3}' "$work/s.time")
        echo "round $round: $(cat "$work/flood")"
        echo "  quillon-probe: captured=$qcap records=$qr packets_in_records=$qpk" \
            "cpu_s=$qcpu cpu_s_per_million=$(awk "BEGIN {printf \"%.3f\", $qcpu * 1e6 / $packets}")"
        echo "  softflowd:     records=$sr packets_in_records=$spk cpu_s=$scpu" \
            "cpu_s_per_million=$(awk "BEGIN {printf \"%.3f\", $scpu * 1e6 / $packets}")"
        echo "$qcpu" >>"$work/q.cpus"
        echo "$scpu" >>"$work/s.cpus"
        echo "$qpk" >>"$work/q.pkts"
        echo "$spk" >>"$work/s.pkts"
    done
    echo "median of $rounds: quillon-probe cpu_s=$(median <"$work/q.cpus")" \
        "packets_in_records=$(median <"$work/q.pkts");" \
        "softflowd cpu_s=$(median <"$work/s.cpus") packets_in_records=$(median <"$work/s.pkts")" \
        "(per $packets packets sent)"
    ;;
*)
    sed -n '2,12p' "$0"
    exit 2
    ;;
esac
