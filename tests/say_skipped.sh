#!/bin/sh
# Says in one line how many tests of the last `make test` in build folder $1 were skipped, and
# why: the tests of the real GEDCOM files skip themselves when the corpus is not beside the
# checkout.
build=$1
log=$build/ctest.log
[ -f "$log" ] || exit 0
skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)')
[ "$skipped" -gt 0 ] || exit 0
corpus=$(sed -n 's/^PEDIROWS_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
if [ -n "$corpus" ] && [ ! -d "$corpus" ]; then
  echo "make test: $skipped tests skipped: they read the real GEDCOM files of $corpus, which is absent"
else
  echo "make test: $skipped tests skipped (listed above as not run)"
fi
