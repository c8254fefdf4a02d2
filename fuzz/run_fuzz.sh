#!/usr/bin/env bash
# fuzz/run_fuzz.sh SECONDS [TARGET...]: runs each fuzz target (all of build-fuzz/fuzz by default)
# for SECONDS seconds on its seed corpus: the seeds of fuzz/seeds, the real files of the shared
# corpus for the targets that read GEDCOM (copied at run time, never committed), and what earlier
# runs kept in $FUZZ_WORK/TARGET/corpus. Prints libFuzzer's coverage and speed per target and
# exits with 1 when any target crashed, hung, leaked or broke an invariant; the input that did
# it is in $FUZZ_WORK/TARGET/artifacts.
#   FUZZ_BUILD     build directory of `make fuzz` (build-fuzz)
#   FUZZ_WORK      where corpora, logs and artifacts go ($FUZZ_BUILD/fuzz-work)
#   FUZZ_PARALLEL  targets run at once, at most 4 (1)
#   FUZZ_CORPUS    folder of real GEDCOM files (../shared/corpus beside the checkout)
#   FUZZ_SEED      libFuzzer's random seed, for a run that repeats itself (random by default)
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run_fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${FUZZ_BUILD:-$root/build-fuzz}" && pwd)
work=${FUZZ_WORK:-$build/fuzz-work}
mkdir -p "$work"
work=$(cd "$work" && pwd)
corpus=${FUZZ_CORPUS:-$root/../shared/corpus}
parallel=${FUZZ_PARALLEL:-1}
if [ "$parallel" -gt 4 ]; then parallel=4; fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] && [ -f "$program" ] && targets+=("$(basename "$program")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz: run make fuzz first" >&2
  exit 2
fi

# Seeds, dictionary and largest input of each target.
settings() {
  case $1 in
    fuzz_reader)     echo "gedcom gedcom.dict 65536" ;;
    fuzz_index_scan) echo "gedcom gedcom.dict 65536" ;;
    fuzz_convert)    echo "gedcom gedcom.dict 1048576" ;;
    fuzz_grammar)    echo "grammar gedcom.dict 16384" ;;
    fuzz_loops)      echo "loops gedcom.dict 16384" ;;
    fuzz_index_file) echo "index_file - 65536" ;;
    fuzz_dates)      echo "dates dates.dict 256" ;;
    fuzz_soundex)    echo "soundex - 256" ;;
    *)               echo "- - 65536" ;;
  esac
}

run_target() {
  local target=$1 seeds dict maxlen
  read -r seeds dict maxlen <<<"$(settings "$target")"
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/seeds" "$dir/artifacts"
  rm -f "$dir/seeds"/*
  if [ "$seeds" != "-" ] && [ -d "$root/fuzz/seeds/$seeds" ]; then cp "$root/fuzz/seeds/$seeds"/* "$dir/seeds/"; fi
  if [ "$seeds" = "gedcom" ] && [ -d "$corpus" ]; then
    find "$corpus" -maxdepth 1 -type f \( -iname '*.ged' \) -exec cp {} "$dir/seeds/" \;
  fi
  if [ "$seeds" = "grammar" ]; then
    cp "$root/pedirows.grm" "$dir/seeds/shipped.grm"
  fi
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -max_len="$maxlen"
                 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  if [ "$dict" != "-" ]; then options+=(-dict="$root/fuzz/$dict"); fi
  if [ -n "${FUZZ_SEED:-}" ]; then options+=(-seed="$FUZZ_SEED"); fi
  local status=0
  "$build/fuzz/$target" "${options[@]}" "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1 || status=$?
  local cov execs speed
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
  execs=$(grep 'stat::number_of_executed_units' "$dir/log" | tail -1 | awk '{print $2}' || true)
  speed=$(grep 'stat::average_exec_per_sec' "$dir/log" | tail -1 | awk '{print $2}' || true)
  printf '%-16s status %-3s cov %-6s execs %-10s exec/s %s\n' "$target" "$status" "${cov:-?}" \
    "${execs:-?}" "${speed:-?}"
  if [ "$status" -ne 0 ]; then
    grep -E -A1 'check failed|ERROR: ' "$dir/log" | head -4 | sed 's/^/    /' || true
    echo "    log: $dir/log; artifacts: $dir/artifacts"
  fi
  return "$status"
}

# Sanitizer reports with file and line, also where only the versioned LLVM is installed.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && ! command -v llvm-symbolizer >/dev/null; then
  for symbolizer in /usr/lib/llvm-14/bin/llvm-symbolizer /usr/bin/llvm-symbolizer-14; do
    if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; break; fi
  done
fi

failed=()
pids=()
names=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "$target: not built" >&2
    failed+=("$target")
    continue
  fi
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
