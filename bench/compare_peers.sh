#!/usr/bin/env bash
# Measures programs of the suite as whole processes beside the tools people
# use for the same job today (midicsv, csvmidi), on a generated big song
# (17 tracks, about 2.14 million events, 9 MB) and a small one (15 KB).
#
#   bench/compare_peers.sh            # ROUNDS=9 by default
#   ONLY=small bench/compare_peers.sh  # only the rows whose label matches
#
# For each row it prints the wall-time ratio ours/peer (the median of the
# per-round ratios, with their range), both medians, and both peak memories
# (maximum resident size from /usr/bin/time). A round times both commands
# with hyperfine, one after the other, the order swapped every round; a
# small input repeats each command many times per round.
#
# Needs the Debian packages midicsv, hyperfine and time; installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-9}
if ((ROUNDS < 5)); then
  echo "compare_peers: ROUNDS must be at least 5" >&2
  exit 1
fi
for tool in midicsv csvmidi hyperfine /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare_peers: $tool is missing (Debian packages: midicsv hyperfine time)" >&2
    exit 1
  fi
done

cmake --preset bench >/dev/null
build() { cmake --build build/bench --target "$@" >/dev/null; }
build song_maker
bin=build/bench/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs: the songs, and the text forms each writer makes of them, for
# the readers.
build/bench/bench/song_maker 7200 "$work/big.mid"
build/bench/bench/song_maker 12 "$work/small.mid"
build ledgerout tonelog gridout
for size in big small; do
  midicsv "$work/$size.mid" "$work/$size.csv"
  "$bin/ledgerout" "$work/$size.mid" "$work/$size.txt"
  "$bin/tonelog" "$work/$size.mid" "$work/$size.notes"
  "$bin/gridout" "$work/$size.mid" "$work/$size.grid.csv"
done
# Named outputs are synced to the disk before they take their names: on tmpfs
# that costs nothing, so the folder's file system is part of every result.
fs=$(findmnt -n -o FSTYPE --target "$work" 2>/dev/null || stat -f -c %T "$work")
echo "inputs: big.mid $(stat -c %s "$work/big.mid") bytes, small.mid $(stat -c %s "$work/small.mid") bytes;" \
  "$ROUNDS rounds; load average $(cut -d' ' -f1-3 /proc/loadavg); files in $work on $fs"
if [[ $fs == tmpfs ]]; then
  echo "note: $work is on tmpfs, where syncs cost nothing; TMPDIR=<a disk-backed folder> measures them"
fi

# Peak resident memory of one run of a command, in MiB.
peak_mib() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}

printf '%-26s %-22s %10s %10s %9s %9s\n' row "ours/peer (min-max)" "ours ms" "peer ms" "ours MiB" "peer MiB"

# ONLY=<regular expression> measures only the rows whose label matches.
wanted() { [[ -z ${ONLY:-} || $1 =~ $ONLY ]]; }

# row <label> <runs per round> <our command> <peer's command>
# Commands are words split at blanks; our program is built first.
row() {
  local label=$1 runs=$2 ours=$3 peer=$4
  wanted "$label" || return 0
  build "$(basename "${ours%% *}")"
  local ratios=() oursMs=() peerMs=()
  local round first second
  for ((round = 0; round < ROUNDS; round++)); do
    if ((round % 2 == 0)); then first=$ours second=$peer; else first=$peer second=$ours; fi
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-csv "$work/round.csv" \
      "$first" "$second" >/dev/null 2>&1
    # The csv lists the commands in the order given; column 4 is the median.
    local a b
    a=$(awk -F, 'NR == 2 { print $4 }' "$work/round.csv")
    b=$(awk -F, 'NR == 3 { print $4 }' "$work/round.csv")
    if ((round % 2 != 0)); then local t=$a; a=$b; b=$t; fi
    oursMs+=("$a")
    peerMs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'; }
  local ratio low high
  ratio=$(median "${ratios[@]}")
  low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
  high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
  # shellcheck disable=SC2086
  printf '%-26s %-22s %10.1f %10.1f %9s %9s\n' "$label" \
    "$(printf '%.2f (%.2f-%.2f)' "$ratio" "$low" "$high")" \
    "$(awk -v s="$(median "${oursMs[@]}")" 'BEGIN { print s * 1000 }')" \
    "$(awk -v s="$(median "${peerMs[@]}")" 'BEGIN { print s * 1000 }')" \
    "$(peak_mib $ours)" "$(peak_mib $peer)"
}

w=$work
row "ledgerout big.mid" 1 "$bin/ledgerout $w/big.mid $w/o.txt" "midicsv $w/big.mid $w/o.csv"
row "ledgerout small.mid" 30 "$bin/ledgerout $w/small.mid $w/o.txt" "midicsv $w/small.mid $w/o.csv"
row "ledgerin big.txt" 1 "$bin/ledgerin $w/big.txt $w/o.mid" "csvmidi $w/big.csv $w/o.mid"
row "ledgerin small.txt" 30 "$bin/ledgerin $w/small.txt $w/o.mid" "csvmidi $w/small.csv $w/o.mid"
row "proseout big.mid" 1 "$bin/proseout $w/big.mid $w/o.txt" "midicsv $w/big.mid $w/o.csv"
# proseout holds the file once: its peak stays within the file size + 8 MiB.
echo "proseout big.mid peak $(peak_mib "$bin/proseout" "$w/big.mid" "$w/o.txt") MiB," \
  "limit $(awk -v s="$(stat -c %s "$w/big.mid")" 'BEGIN { printf "%.1f", s / 1048576 + 8 }') MiB"
row "tonelog big.mid" 1 "$bin/tonelog $w/big.mid $w/o.txt" "midicsv $w/big.mid $w/o.csv"
row "tonelog small.mid" 30 "$bin/tonelog $w/small.mid $w/o.txt" "midicsv $w/small.mid $w/o.csv"
row "tonebake big.notes" 1 "$bin/tonebake $w/big.notes $w/o.mid" "csvmidi $w/big.csv $w/o.mid"
row "tonebake small.notes" 30 "$bin/tonebake $w/small.notes $w/o.mid" "csvmidi $w/small.csv $w/o.mid"
row "gridout big.mid" 1 "$bin/gridout $w/big.mid $w/o.grid.csv" "midicsv $w/big.mid $w/o.csv"
row "gridout small.mid" 30 "$bin/gridout $w/small.mid $w/o.grid.csv" "midicsv $w/small.mid $w/o.csv"
row "gridin big.grid.csv" 1 "$bin/gridin $w/big.grid.csv $w/o.mid" "csvmidi $w/big.csv $w/o.mid"
row "gridin small.grid.csv" 30 "$bin/gridin $w/small.grid.csv $w/o.mid" "csvmidi $w/small.csv $w/o.mid"

# prosein on proseout's listing of the big song beside csvmidi on the CSV of
# the same events, and on a generated score of note statements of about 2
# million events beside csvmidi on its CSV (bench/make_score.sh).
if wanted "prosein big_score.txt" || wanted "prosein notes.txt"; then
  build proseout
  "$bin/proseout" "$work/big.mid" "$work/big_score.txt" >/dev/null 2>&1
  bench/make_score.sh 125000 "$work/notes"
fi
row "prosein big_score.txt" 1 "$bin/prosein $w/big_score.txt $w/p.mid" "csvmidi $w/big.csv $w/c.mid"
row "prosein notes.txt" 1 "$bin/prosein $w/notes.txt $w/p.mid" "csvmidi $w/notes.csv $w/c.mid"

# The collection tools on a tree of 20,000 copies of generated songs (2 KB to
# 120 KB, every 20th file a text file named .mid), five folders deep, beside
# what a user scripts today: a find that runs midicsv on every file. The last
# row compares shelflist on 20,000 files with shelflist on 2,000 holding the
# same largest file: its memory must stay flat.
if ! wanted "shelflist -duration tree" && ! wanted "shelfseek / shelflist" &&
  ! wanted "shelflist 20000 / 2000"; then
  exit 0
fi
build tree_maker
songs=()
for measures in 1 2 3 5 8 12 20 40 100; do
  build/bench/bench/song_maker "$measures" "$work/song$measures.mid"
  songs+=("$work/song$measures.mid")
done
build/bench/bench/tree_maker 20000 "$work/tree" "${songs[@]}"
build/bench/bench/tree_maker 2000 "$work/tree2k" "${songs[@]}"
row "shelflist -duration tree" 1 "$bin/shelflist -duration $w/tree" "find $w/tree -name *.mid -exec midicsv {} ;"
row "shelfseek / shelflist" 1 "$bin/shelfseek *a*e*o* $w/tree" "$bin/shelflist -duration $w/tree"
row "shelflist 20000 / 2000" 1 "$bin/shelflist -duration $w/tree" "$bin/shelflist -duration $w/tree2k"
