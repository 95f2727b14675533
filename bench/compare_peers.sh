#!/usr/bin/env bash
# Measures programs of the suite as whole processes beside the tools people
# use for the same job today (midicsv, csvmidi), on generated big songs of
# every shape bench/song_maker.cc makes (7200 measures, 6 to 10 MB each:
# arrangement, noteoffs, dense, tracks, lyrics, and onetrack, a format 0
# song of one track) and on a small arrangement (15 KB).
#
#   bench/compare_peers.sh            # ROUNDS=9 by default, at least 7
#   SHAPES="dense lyrics" ONLY='^(ledgerout|gridin) ' bench/compare_peers.sh
#
# SHAPES picks the big songs; ONLY, an extended regular expression, picks
# the rows by their label. Outputs go to a folder made by mktemp -d (under
# $TMPDIR if set); the first line says which.
#
# For each row it prints the wall-time ratio ours/peer (the median of the
# per-round ratios, with their range), both medians, and both peak memories
# (maximum resident size from /usr/bin/time). A round times both commands
# with hyperfine, one after the other, the order swapped every round; a
# small input repeats each command many times per round. The last row gives
# each program's worst ratio over the big songs, with the shape it was on.
#
# Needs the Debian packages midicsv, hyperfine and time; installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-9}
SHAPES=${SHAPES:-arrangement noteoffs dense tracks lyrics onetrack}
ONLY=${ONLY:-}
if ((ROUNDS < 7)); then
  echo "compare_peers: ROUNDS must be at least 7" >&2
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
for shape in $SHAPES; do
  build/bench/bench/song_maker 7200 "$work/$shape.mid" "$shape"
done
build/bench/bench/song_maker 12 "$work/small.mid"
build ledgerout tonelog gridout proseout
sizes=""
for song in $SHAPES small; do
  midicsv "$work/$song.mid" "$work/$song.csv"
  "$bin/ledgerout" "$work/$song.mid" "$work/$song.txt"
  "$bin/tonelog" "$work/$song.mid" "$work/$song.notes"
  "$bin/gridout" "$work/$song.mid" "$work/$song.grid.csv"
  "$bin/proseout" "$work/$song.mid" "$work/$song.score.txt" >/dev/null 2>&1
  sizes+="$song.mid $(stat -c %s "$work/$song.mid") bytes, "
done
# Named outputs are synced to the disk before they take their names: on tmpfs
# that costs nothing, so the folder's file system is part of every result.
# findmnt lists a folder with mounts stacked on it once per mount; the
# first line names its file system.
fs=$(findmnt -n -o FSTYPE --target "$work" 2>/dev/null | head -n 1 || stat -f -c %T "$work")
echo "inputs: $sizes$ROUNDS rounds; load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "files in $work on $fs"
if [[ $fs == tmpfs ]]; then
  echo "note: $work is on tmpfs, where syncs cost nothing; TMPDIR=<a disk-backed folder> measures them"
fi

# Peak resident memory of one run of a command, in MiB.
peak_mib() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}

printf '%-26s %-22s %10s %10s %9s %9s\n' row "ours/peer (min-max)" "ours ms" "peer ms" "ours MiB" "peer MiB"

# row <label> <runs per round> <our command> <peer's command>
# Commands are words split at blanks; our program is built first.
# A row on a big song counts towards its program's worst ratio.
declare -A worst=() worstShape=()
programs=()
row() {
  local label=$1 runs=$2 ours=$3 peer=$4
  if [[ -n $ONLY && ! $label =~ $ONLY ]]; then return; fi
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
  local program=${label%% *} shape=${label#* }
  if [[ " $SHAPES " == *" $shape "* ]]; then
    if [[ -z ${worst[$program]:-} ]]; then programs+=("$program"); fi
    if [[ -z ${worst[$program]:-} ]] || awk -v a="$ratio" -v b="${worst[$program]}" 'BEGIN { exit !(a > b) }'; then
      worst[$program]=$ratio
      worstShape[$program]=$shape
    fi
  fi
  # shellcheck disable=SC2086
  printf '%-26s %-22s %10.1f %10.1f %9s %9s\n' "$label" \
    "$(printf '%.2f (%.2f-%.2f)' "$ratio" "$low" "$high")" \
    "$(awk -v s="$(median "${oursMs[@]}")" 'BEGIN { print s * 1000 }')" \
    "$(awk -v s="$(median "${peerMs[@]}")" 'BEGIN { print s * 1000 }')" \
    "$(peak_mib $ours)" "$(peak_mib $peer)"
}

w=$work
for s in $SHAPES; do
  row "ledgerout $s" 1 "$bin/ledgerout $w/$s.mid $w/o.txt" "midicsv $w/$s.mid $w/o.csv"
  row "ledgerin $s" 1 "$bin/ledgerin $w/$s.txt $w/o.mid" "csvmidi $w/$s.csv $w/o.mid"
  row "proseout $s" 1 "$bin/proseout $w/$s.mid $w/o.txt" "midicsv $w/$s.mid $w/o.csv"
  # proseout holds the file once: its peak stays within the file size + 8 MiB.
  if [[ -z $ONLY || "proseout $s" =~ $ONLY ]]; then
    echo "proseout $s peak $(peak_mib "$bin/proseout" "$w/$s.mid" "$w/o.txt") MiB," \
      "limit $(awk -v s="$(stat -c %s "$w/$s.mid")" 'BEGIN { printf "%.1f", s / 1048576 + 8 }') MiB"
  fi
  row "prosein $s" 1 "$bin/prosein $w/$s.score.txt $w/o.mid" "csvmidi $w/$s.csv $w/o.mid"
  row "tonelog $s" 1 "$bin/tonelog $w/$s.mid $w/o.txt" "midicsv $w/$s.mid $w/o.csv"
  row "tonebake $s" 1 "$bin/tonebake $w/$s.notes $w/o.mid" "csvmidi $w/$s.csv $w/o.mid"
  row "gridout $s" 1 "$bin/gridout $w/$s.mid $w/o.grid.csv" "midicsv $w/$s.mid $w/o.csv"
  row "gridin $s" 1 "$bin/gridin $w/$s.grid.csv $w/o.mid" "csvmidi $w/$s.csv $w/o.mid"
done
row "ledgerout small" 30 "$bin/ledgerout $w/small.mid $w/o.txt" "midicsv $w/small.mid $w/o.csv"
row "ledgerin small" 30 "$bin/ledgerin $w/small.txt $w/o.mid" "csvmidi $w/small.csv $w/o.mid"
row "tonelog small" 30 "$bin/tonelog $w/small.mid $w/o.txt" "midicsv $w/small.mid $w/o.csv"
row "tonebake small" 30 "$bin/tonebake $w/small.notes $w/o.mid" "csvmidi $w/small.csv $w/o.mid"
row "gridout small" 30 "$bin/gridout $w/small.mid $w/o.grid.csv" "midicsv $w/small.mid $w/o.csv"
row "gridin small" 30 "$bin/gridin $w/small.grid.csv $w/o.mid" "csvmidi $w/small.csv $w/o.mid"

# prosein on a generated score of note statements of about 2 million events
# beside csvmidi on its CSV (bench/make_score.sh).
if [[ -z $ONLY || "prosein notes" =~ $ONLY ]]; then
  bench/make_score.sh 125000 "$work/notes"
fi
row "prosein notes" 1 "$bin/prosein $w/notes.txt $w/p.mid" "csvmidi $w/notes.csv $w/c.mid"

# The collection tools on a tree of 20,000 copies of generated songs (2 KB to
# 120 KB, every 20th file a text file named .mid), five folders deep, beside
# what a user scripts today: a find that runs midicsv on every file. The last
# row compares shelflist on 20,000 files with shelflist on 2,000 holding the
# same largest file: its memory must stay flat.
if [[ -z $ONLY || "shelflist tree" =~ $ONLY || "shelfseek tree" =~ $ONLY ]]; then
  build tree_maker
  songs=()
  for measures in 1 2 3 5 8 12 20 40 100; do
    build/bench/bench/song_maker "$measures" "$work/song$measures.mid"
    songs+=("$work/song$measures.mid")
  done
  build/bench/bench/tree_maker 20000 "$work/tree" "${songs[@]}"
  build/bench/bench/tree_maker 2000 "$work/tree2k" "${songs[@]}"
fi
row "shelflist tree" 1 "$bin/shelflist -duration $w/tree" "find $w/tree -name *.mid -exec midicsv {} ;"
row "shelfseek tree/shelflist" 1 "$bin/shelfseek *a*e*o* $w/tree" "$bin/shelflist -duration $w/tree"
row "shelflist tree/tree2k" 1 "$bin/shelflist -duration $w/tree" "$bin/shelflist -duration $w/tree2k"

line="worst:"
for program in "${programs[@]}"; do
  line+=" $program $(printf '%.2f' "${worst[$program]}") (${worstShape[$program]}),"
done
echo "${line%,}"
