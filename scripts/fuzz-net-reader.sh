#!/usr/bin/env bash
# Builds the network reader's libFuzzer target with clang into build-fuzz/ (or
# $VELKORA_FUZZ_BUILD_DIR) and runs it for $1 seconds (default 600) on seeds written
# by the network writer. Needs clang and libclang-rt-14-dev (deps/bench.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${1:-600}
"$here/scripts/fuzz-build.sh" dnn_net_reader_fuzz dnn_net_reader_fuzz_seeds
work="$build/fuzz-net-reader"
mkdir -p "$work/seeds" "$work/corpus" "$work/crashes"
"$build/modules/dnn/dnn_net_reader_fuzz_seeds" "$work/seeds"
"$build/modules/dnn/dnn_net_reader_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "$work/seeds"
