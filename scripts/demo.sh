#!/usr/bin/env bash
# Builds the program (the build also writes the demo store, build/demo-store, with our
# own generator) and turns the demo photo (scikit-image's astronaut) into a glTF avatar
# in demo-output/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_BUILD_DIR:-$here/build}
photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
if [ ! -f "$photo" ]; then
  echo "The demo photo $photo is missing: install python3-skimage (bash scripts/install-deps.sh)." >&2
  exit 1
fi
"$here/scripts/build.sh"
store="$build/demo-store"
out="$here/demo-output"
"$build/apps/morvane_full_body_standalone/morvane_full_body_standalone" "$photo" "$out" "$store" \
  -computationParams "$here/scripts/demo/computation.json" -exportParams "$here/scripts/demo/export.json"
echo "Avatar written to $out/avatar/model.gltf (with model.bin, model.jpg and model.json beside it)"
