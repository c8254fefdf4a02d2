#!/usr/bin/env bash
# bench/run_bench.sh (make bench): builds Release in build-release, converts generated files of
# 10,000, 100,000, 1,000,000 and 4,000,000 individuals, the 1,000,000 file with its identifiers
# relabelled without digits and as hexadecimal and twelve relabelled copies of it in one file
# (4.7 GB), the real royal92.ged and the files of unusual shape of gen_gedcom --shapes (links to
# records of another type, long runs of one tag, 65,536 wives, huge records), prints one table
# of wall and CPU seconds, peak memory and individuals per second beside the time `cat` takes to
# read the same file twice, then the index file each input of a million individuals or more
# spills into, then runs every micro-benchmark that was built. Every input goes through the one
# record loop (PEDIROWS_THREADS=1); the 1,000,000 file also through 2 and 8 workers ("t2", "t8",
# their targets a share of its one-loop wall time). The targets of the larger
# generated inputs are ratios to the 1,000,000 file's wall time.
#
# A run counts only when pedirows exits with 0 and writes a flat.out of 256-byte lines, one
# header line and at least one line per individual (a shape: exactly its lines); anything else
# ends the script with 1.
#
# Settings from the environment:
#   BENCH_SIZES   generated sizes (default "10000 100000 1000000 4000000")
#   BENCH_DERIVED 0: leave out the relabelled files made from the 1,000,000 one
#   BENCH_SHAPES  the shapes to convert (default all of gen_gedcom --shapes; "none" for none)
#   BENCH_REPEAT  runs per input below 100 MB, the fastest counts (default 3)
#   BENCH_REPEAT_LARGE  runs per larger input, the fastest counts (default 2: on a shared machine
#                 one run of a minute may meet a busy neighbour, and the targets are ratios)
#   BENCH_STRICT  1: exit with 1 also when a target in the last column is missed
#   BENCH_MICRO   0: skip the micro-benchmarks
#   BENCH_PEDIROWS, BENCH_GRAMMAR  another converter or grammar than the ones of this checkout
#   BENCH_CMAKE_FLAGS  more settings of the build (make bench passes the profile's)
#   JOBS          build jobs (default 4)
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
data=$build/bench-data
runs=$build/bench-run
corpus=${PEDIROWS_CORPUS_DIR:-$root/../shared/corpus}
sizes=${BENCH_SIZES:-10000 100000 1000000 4000000}
repeat=${BENCH_REPEAT:-3}

fail() {
  echo "run_bench: $*" >&2
  exit 1
}

# shellcheck disable=SC2086 # BENCH_CMAKE_FLAGS holds several words
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_BENCH=ON \
  -DPEDIROWS_TESTS=OFF ${BENCH_CMAKE_FLAGS:-} >/dev/null ||
  fail "configuring $build failed"
cmake --build "$build" -j "${JOBS:-4}" || fail "building $build failed"

pedirows=${BENCH_PEDIROWS:-$build/converter/pedirows}
grammar=${BENCH_GRAMMAR:-$root/pedirows.grm}
gen=$build/bench/gen_gedcom
measure=$build/bench/measure
flat_check=$build/bench/flat_check
relabel=$build/bench/relabel_gedcom
index_chains=$build/bench/index_chains
[[ -x $pedirows ]] || fail "the build made no converter: $pedirows is missing"
[[ -f $grammar ]] || fail "the grammar $grammar is missing"
for tool in "$gen" "$measure" "$flat_check" "$relabel" "$index_chains"; do
  [[ -x $tool ]] || fail "the build made no $tool"
done

# Generated files are cached under a stamp of the generator's source, so a changed generator
# makes new files (and the old ones go) while an unchanged one reuses them. Each input is
# "FILE:INDIVIDUALS:LINES", LINES the least number of lines its flat.out must have, or for a
# shape the exact number ("=LINES").
mkdir -p "$data" "$runs"
stamp=$(cat "$root/bench/gedcom_generator.h" "$root/bench/gedcom_generator.cc" | cksum | cut -d' ' -f1)
inputs=()
readerFile=""
for n in $sizes; do
  file=$data/gen-$n-$stamp.ged
  if [[ ! -s $file ]]; then
    rm -f "$data/gen-$n-"*.ged
    "$gen" "$n" "$file.part" || fail "gen_gedcom $n failed"
    mv "$file.part" "$file"
  fi
  inputs+=("$file:$n:$((n + 1))")
  readerFile=$file
done
# The 1,000,000 file again through 2 and 8 workers: both record loops side by side.
if [[ " $sizes " == *" 1000000 "* ]]; then
  for threads in 2 8; do inputs+=("$data/gen-1000000-$stamp.ged:1000000:1000001:$threads"); done
fi
# The 1,000,000 file relabelled: "SHAPE COPIES" each, made once per generator stamp.
million=$data/gen-1000000-$stamp.ged
if [[ ${BENCH_DERIVED:-1} != 0 && -s $million ]]; then
  for derived in "letters 1" "hex 1" "numbered 12"; do
    read -r shape copies <<<"$derived"
    file=$data/gen-1000000-$shape-x$copies-$stamp.ged
    if [[ ! -s $file ]]; then
      rm -f "$data/gen-1000000-$shape-x$copies-"*.ged
      "$relabel" "$shape" "$copies" "$million" "$file.part" || fail "relabel_gedcom $shape $copies failed"
      mv "$file.part" "$file"
    fi
    inputs+=("$file:$((1000000 * copies)):$((1000000 * copies + 1))")
  done
fi
if [[ -f $corpus/royal92.ged ]]; then
  royal=$(grep -c '^0 @[^@]*@ INDI' "$corpus/royal92.ged")
  inputs+=("$corpus/royal92.ged:$royal:$((royal + 1))")
else
  echo "run_bench: $corpus/royal92.ged not found, its line is left out" >&2
fi
shapeStamp=$(cat "$root/bench/gedcom_shapes.h" "$root/bench/gedcom_shapes.cc" | cksum | cut -d' ' -f1)
while read -r shape individuals lines; do
  [[ ${BENCH_SHAPES:-all} == all || " ${BENCH_SHAPES} " == *" $shape "* ]] || continue
  file=$data/shape-$shape-$shapeStamp.ged
  if [[ ! -s $file ]]; then
    rm -f "$data/shape-$shape-"*.ged
    "$gen" --shape "$shape" "$file.part" || fail "gen_gedcom --shape $shape failed"
    mv "$file.part" "$file"
  fi
  inputs+=("$file:$individuals:=$lines")
done < <("$gen" --shapes)

# Prints the wall seconds of one `cat FILE > /dev/null`.
cat_seconds() {
  "$measure" -o "$runs/measure.txt" cat "$1" >/dev/null || fail "cat $1 failed"
  cut -d' ' -f1 "$runs/measure.txt"
}

# The target of an input and its number of workers: "wall-limit rss-limit-MiB" (0: none). The shapes: links to records
# of another type cost what a well-linked file of as many individuals costs; a long run of one
# tag is walked in linear time; a huge record takes at most twice its bytes and 48 bytes a line
# beside the usual 16 MiB.
target_of() {
  case $2 in
    2) echo "x0.6 96"; return ;;  # workers: a share of the one loop's wall time, each process
    8) echo "x0.3 96"; return ;;
  esac
  case $1 in
    royal92.ged) echo "0.030 0" ;;
    gen-100000-*) echo "0.8 0" ;;
    gen-1000000-letters-* | gen-1000000-hex-*) echo "x1.3 32" ;;
    gen-1000000-numbered-x12-*) echo "x13.5 32" ;;
    gen-1000000-*) echo "8 32" ;;
    gen-4000000-*) echo "x4.6 32" ;;
    shape-wrong-links-*) echo "0.8 32" ;;
    shape-one-tag-run-* | shape-missing-families-*) echo "1 32" ;;
    shape-spouses-*) echo "1 64" ;;
    shape-long-line-*) echo "0 207" ;;  # 2 x 100 MB + 16 MiB
    shape-deep-* | shape-children-*) echo "0 62" ;;  # 1,000,000 x 48 bytes + 16 MiB
    *) echo "0 0" ;;
  esac
}
# A wall limit xR is R times the wall time of gen-1000000, whose row comes before theirs.
millionWall=0

rows=()
missed=0
for entry in "${inputs[@]}"; do
  IFS=: read -r file individuals wantLines threads <<<"$entry"
  threads=${threads:-1}
  name=$(basename "$file")
  dir=$runs/${name%.ged}-t$threads
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$grammar" "$dir/pedirows.grm"
  ln -s "$file" "$dir/$name"
  bytes=$(stat -c %s "$file")

  # The page cache holds the file after this first read; the two reads after it are the floor
  # of a converter that reads its input twice (the index scan and the conversion).
  cat "$file" >/dev/null
  cat1=$(cat_seconds "$file")
  cat2=$(cat_seconds "$file")

  times=$repeat
  ((bytes < 100000000)) || times=${BENCH_REPEAT_LARGE:-2}
  best=""
  for ((i = 0; i < times; i++)); do
    rm -f "$dir/flat.out"
    if ! (cd "$dir" && PEDIROWS_THREADS=$threads "$measure" -o "$runs/measure.txt" "$pedirows" "$name" 17 >stdout.txt 2>stderr.txt); then
      echo "run_bench: pedirows $name 17 failed with status $(cut -d' ' -f4 "$runs/measure.txt" 2>/dev/null || echo '?')" >&2
      tail -n 5 "$dir/stdout.txt" "$dir/stderr.txt" >&2
      exit 1
    fi
    read -r wall cpu rss _ <"$runs/measure.txt"
    lines=$("$flat_check" "$dir/flat.out" "${wantLines#=}") || fail "pedirows $name 17 wrote a wrong flat.out (in $dir)"
    [[ $wantLines != =* || $lines == "${wantLines#=}" ]] ||
      fail "pedirows $name 17 wrote $lines lines, not ${wantLines#=} (in $dir)"
    if [[ -z $best ]] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$wall $cpu $rss"
    fi
  done
  read -r wall cpu rss <<<"$best"
  read -r wallLimit rssLimit <<<"$(target_of "$name" "$threads")"
  if [[ $wallLimit == x* ]]; then
    wallLimit=$(awk -v r="${wallLimit#x}" -v w="$millionWall" 'BEGIN { print (w > 0 ? r * w : 0) }')
  fi
  [[ $name != "gen-1000000-$stamp.ged" || $threads != 1 ]] || millionWall=$wall
  rows+=("$(awk -v name="$name" -v n="$individuals" -v bytes="$bytes" -v wall="$wall" -v cpu="$cpu" \
    -v rss="$rss" -v c1="$cat1" -v c2="$cat2" -v lines="$lines" -v wl="$wallLimit" -v rl="$rssLimit" \
    -v threads="$threads" 'BEGIN {
      rssMb = rss / 1024; cat2 = c1 + c2
      target = "-"
      if (wl > 0 || rl > 0) {
        target = ""
        if (wl > 0) target = sprintf("<=%gs", wl)
        if (rl > 0) target = target (target != "" ? "," : "") sprintf("<=%gMiB", rl)
        target = target (((wl == 0 || wall <= wl) && (rl == 0 || rssMb <= rl)) ? " ok" : " MISSED")
      }
      sub(/-[0-9]+\.ged$/, ".ged", name)
      sub(/^shape-/, "", name)
      sub(/^gen-1000000-numbered-x12/, "gen-1000000x12", name)
      if (threads != 1) name = name " t" threads
      printf "%-20s %11d %8.1f %8.3f %8.3f %8.1f %10.0f %8.3f %7.1f %9d  %s\n", name, n, bytes / 1e6, wall,
             cpu, rssMb, n / (wall > 0 ? wall : 1e-9), cat2, wall / (cat2 > 0 ? cat2 : 1e-9), lines, target
    }')")
  [[ ${rows[-1]} != *MISSED ]] || missed=1
done

echo
printf "%-20s %11s %8s %8s %8s %8s %10s %8s %7s %9s  %s\n" input individuals size_MB wall_s cpu_s peak_MiB \
  indiv/s cat2x_s ratio lines target
for row in "${rows[@]}"; do echo "$row"; done
echo "(wall_s, cpu_s: user + system, of the fastest of $repeat runs, of ${BENCH_REPEAT_LARGE:-2} for inputs of"
echo " 100 MB and more; peak_MiB: maximum resident set; cat2x_s: two reads of the input from the"
echo " page cache; ratio: wall_s / cat2x_s; lines: lines of flat.out; a target xR is R times the"
echo " wall_s of gen-1000000.ged)"

# The index file each input of a million individuals or more spills into: its table, chains
# and sizes, beside the input's size above.
echo
for entry in "${inputs[@]}"; do
  IFS=: read -r file individuals _ <<<"$entry"
  ((individuals >= 1000000)) || continue
  name=$(basename "$file")
  shape=$(cd "$runs" && "$index_chains" "$file") || fail "index_chains $name failed"
  printf "%-28s %s\n" "${name%-[0-9]*.ged}.ged" "$shape"
done

if [[ ${BENCH_MICRO:-1} != 0 ]]; then
  # By their sources, so that a binary left behind by a removed source does not run.
  for source in "$root"/bench/*_bench.cc; do
    [[ -f $source ]] || continue
    micro=$build/bench/$(basename "$source" .cc)
    [[ -x $micro ]] || fail "the build made no $micro"
    echo
    echo "== $(basename "$micro")"
    # The reader's file benchmark reads the largest generated file of this run from the disk.
    PEDIROWS_READER_FILE=${PEDIROWS_READER_FILE:-$readerFile} "$micro" || fail "$(basename "$micro") failed"
  done
fi

if [[ ${BENCH_STRICT:-0} == 1 && $missed == 1 ]]; then
  fail "a target was missed"
fi
