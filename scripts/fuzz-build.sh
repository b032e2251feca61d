#!/usr/bin/env bash
# Configures the clang fuzzing build in build-fuzz/ (or $VELKORA_FUZZ_BUILD_DIR) and
# builds the targets given as arguments. Needs clang and libclang-rt-14-dev (deps/bench.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_FUZZ_BUILD_DIR:-$here/build-fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKORA_FUZZ=ON -DBUILD_TESTING=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" -j "${VELKORA_JOBS:-4}" --target "$@"
