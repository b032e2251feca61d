#!/usr/bin/env bash
# Installs the Khronos glTF validator for the tests into <build>/gltf_validate (build/ or
# $VELKORA_BUILD_DIR). Fails when it cannot: the tests skip the validator's checks
# without it, except under CI, where its absence fails them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${VELKORA_BUILD_DIR:-$here/../../build}
target=$build/gltf_validate
mkdir -p "$target"
cp "$here/package.json" "$here/validate.js" "$target/"
# Debian's nodejs comes without npm (another build of nodejs may bring its own).
if ! command -v npm >/dev/null && command -v apt-get >/dev/null; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm >/dev/null || true
fi
command -v npm >/dev/null || { echo "npm not found: cannot install the glTF validator" >&2; exit 1; }
(cd "$target" && timeout 300 npm install --no-audit --no-fund --silent) ||
  { echo "npm install failed: the glTF validator is not installed in $target" >&2; exit 1; }
[ -d "$target/node_modules/gltf-validator" ] ||
  { echo "the glTF validator is missing from $target after npm install" >&2; exit 1; }
