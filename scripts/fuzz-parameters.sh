#!/usr/bin/env bash
# Builds the parameter readers' libFuzzer target with clang into build-fuzz/ (or
# $VELKORA_FUZZ_BUILD_DIR) and runs it for $1 seconds (default 600) on the seed files
# and the key dictionary in modules/pipeline/fuzz. Needs clang and libclang-rt-14-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${1:-600}
"$here/scripts/fuzz-build.sh" pipeline_parameters_fuzz
work="$build/fuzz-parameters"
mkdir -p "$work/corpus" "$work/crashes"
"$build/modules/pipeline/pipeline_parameters_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -dict="$here/modules/pipeline/fuzz/parameters.dict" -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$here/modules/pipeline/fuzz/seeds"
