#!/usr/bin/env bash
# Fetches the pinned face-analysis package @vladmandic/face-api (MIT) from the npm
# registry into third_party/ of the source tree, where the demo-resource generator
# reads its trained weights (any build folder uses the same copy):
#   install.sh         the package (weights, licence, sample photos)
#   install.sh judge   also the package with TensorFlow.js, for the tests that run it
# Fails when it cannot; the generator then names this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
version=1.7.15
target=$root/third_party/face-api-$version
judge=$root/third_party/face-api-judge

# Debian's nodejs comes without npm (another build of nodejs may bring its own).
if ! command -v npm >/dev/null && command -v apt-get >/dev/null; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm >/dev/null || true
fi
command -v npm >/dev/null || { echo "npm not found: cannot fetch @vladmandic/face-api" >&2; exit 1; }

if [ ! -f "$target/package/model/ssd_mobilenetv1_model.bin" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && timeout 300 npm pack --silent "@vladmandic/face-api@$version" >/dev/null) ||
    { echo "npm pack failed: @vladmandic/face-api@$version is not installed" >&2; exit 1; }
  mkdir -p "$scratch/out"
  tar -xzf "$scratch/vladmandic-face-api-$version.tgz" -C "$scratch/out"
  rm -rf "$target"
  mkdir -p "$(dirname "$target")"
  mv "$scratch/out" "$target"
fi
[ -f "$target/package/model/ssd_mobilenetv1_model.bin" ] ||
  { echo "the face-api weights are missing from $target" >&2; exit 1; }

if [ "${1:-}" = judge ]; then
  mkdir -p "$judge"
  cp "$here/package.json" "$here/judge.js" "$judge/"
  (cd "$judge" && timeout 300 npm install --no-audit --no-fund --silent) ||
    { echo "npm install failed: the face-api judge is not installed in $judge" >&2; exit 1; }
  [ -d "$judge/node_modules/@vladmandic/face-api" ] && [ -d "$judge/node_modules/@tensorflow/tfjs" ] ||
    { echo "the face-api judge is missing from $judge after npm install" >&2; exit 1; }
fi
