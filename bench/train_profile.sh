#!/usr/bin/env bash
# bench/train_profile.sh BUILD COUNTS (make profile): the runs whose counts guide the optimised
# builds. BUILD holds a build that counts (PEDIROWS_PROFILE=generate) into the folder COUNTS,
# which is made anew here. The program converts a generated file of 30,000 individuals with the
# one record loop and with four workers, and the bundled example: the paths every conversion
# takes. The generated file is none of the sizes make bench times.
set -euo pipefail
build=$(cd "$1" && pwd)
counts=$2
root=$(cd "$(dirname "$0")/.." && pwd)
pedirows=$build/converter/pedirows
rm -rf "$counts"
mkdir -p "$counts"
work=$build/train
rm -rf "$work"
mkdir -p "$work"
cp "$root/pedirows.grm" "$root/examples/family.ged" "$work/"
cd "$work"
"$build/bench/gen_gedcom" 30000 train.ged >/dev/null
PEDIROWS_THREADS=1 "$pedirows" train.ged 1 >/dev/null
PEDIROWS_THREADS=4 "$pedirows" train.ged 1 >/dev/null
"$pedirows" family.ged 17 >/dev/null
echo "train_profile: counted into $counts"
