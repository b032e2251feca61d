#!/usr/bin/env bash
# Configures and builds everything (or the targets in $VELKORA_TARGETS) into build/ (or
# $VELKORA_BUILD_DIR) with all cores; arguments go to the configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_BUILD_DIR:-$here/build}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VELKORA_BUILD_TYPE:-Release} "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${VELKORA_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "${VELKORA_JOBS:-$(nproc)}" "${targets[@]}"
