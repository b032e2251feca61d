#!/usr/bin/env bash
# Builds every reader's libFuzzer target with clang into build-fuzz/ (or
# $VELKORA_FUZZ_BUILD_DIR), the readers themselves under ASan and UBSan too, writes the
# seeds with our own writers and runs each target for $1 seconds (default 600),
# $VELKORA_FUZZ_PARALLEL targets at once (default 4). Prints each target's executions
# and peak memory; a crash keeps its input under <build>/fuzz/crashes/<target>/ and
# fails the run. Needs clang and libclang-rt-14-dev (deps/fuzz.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${1:-600}
parallel=${VELKORA_FUZZ_PARALLEL:-4}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKORA_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${VELKORA_JOBS:-4}" --target fuzz_all

work=$build/fuzz
rm -rf "$work/seeds" "$work/logs"
mkdir -p "$work/seeds" "$work/logs"
targets=()
while IFS=$'\t' read -r kind name exe dict seeds; do
  if [ "$kind" = seeds ]; then
    "$exe" "$work/seeds" || { echo "$name failed to write its seeds"; exit 1; }
  else
    targets+=("$name"$'\t'"$exe"$'\t'"$dict"$'\t'"$seeds")
  fi
done < "$build/fuzz-targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz-targets.txt"; exit 1; }

run() {
  local name=$1 exe=$2 dict=$3 seeds=$4
  mkdir -p "$work/corpus/$name" "$work/crashes/$name"
  local args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/crashes/$name/")
  [ "$dict" = - ] || args+=(-dict="$dict")
  local dirs=("$work/corpus/$name")
  [ -d "$work/seeds/$name" ] && dirs+=("$work/seeds/$name")
  [ "$seeds" = - ] || dirs+=("$seeds")
  local rc=0
  if [ ${#dirs[@]} -lt 2 ]; then
    echo "$name has no seeds" > "$work/logs/$name.log"; rc=1
  else
    "$exe" "${args[@]}" "${dirs[@]}" > "$work/logs/$name.log" 2>&1 || rc=$?
  fi
  echo $rc > "$work/logs/$name.rc"
}

echo "Fuzzing ${#targets[@]} targets for $seconds s each, $parallel at once"
for t in "${targets[@]}"; do
  IFS=$'\t' read -r name exe dict seeds <<< "$t"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run "$name" "$exe" "$dict" "$seeds" &
done
wait

failed=0
for t in "${targets[@]}"; do
  name=${t%%$'\t'*}
  log=$work/logs/$name.log
  if [ "$(cat "$work/logs/$name.rc" 2>/dev/null)" = 0 ]; then status=ok; else status="FAILED (log $log, input in $work/crashes/$name/)"; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  echo "$name: ${runs:-?} executions, peak ${rss:-?} MB, $status"
done
exit $failed
