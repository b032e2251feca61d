#!/usr/bin/env bash
# Installs the Khronos glTF validator for the tests into <build>/gltf_validate.
# Tests skip the validator's checks when this has not run (no node, no registry),
# except under CI, where a missing validator fails them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${VELKORA_BUILD_DIR:-$here/../../build}
target=$build/gltf_validate
mkdir -p "$target"
cp "$here/package.json" "$here/validate.js" "$target/"
# Debian's nodejs comes without npm (another build of nodejs may bring its own).
if ! command -v npm >/dev/null && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null || true
fi
command -v npm >/dev/null || { echo "npm not found: glTF validation will be skipped"; exit 0; }
(cd "$target" && timeout 300 npm install --no-audit --no-fund --silent) || echo "npm install failed: glTF validation will be skipped"
