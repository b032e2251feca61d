#!/usr/bin/env bash
# Renders an avatar's head and shoulders from the front and the side with Blender in
# the background:
#   scripts/render.sh [model.gltf|model.glb|model.fbx] [output-folder] [size]
# Defaults: demo-output/avatar/model.gltf into demo-output/render (front.png, side.png).
# Blender 3.4's glTF importer fails with Debian's numpy: a glTF with external buffers is
# read by the script itself, a GLB converted to FBX with our mesh_convert first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_BUILD_DIR:-$here/build}
model=${1:-$here/demo-output/avatar/model.gltf}
out=${2:-$here/demo-output/render}
size=${3:-480}
if ! command -v blender >/dev/null; then
  echo "render.sh: blender is missing (bash scripts/install-deps.sh test)" >&2
  exit 1
fi
if [ ! -f "$model" ]; then
  echo "render.sh: no model at $model (run scripts/demo.sh first)" >&2
  exit 1
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fbx=$model
case "$model" in
  *.glb)
    fbx="$work/model.fbx"
    "$build/tools/mesh_convert/mesh_convert" "$model" "$fbx" ;;
esac
if ! blender -b --factory-startup --python "$here/scripts/render/render_avatar.py" -- \
    "$fbx" "$out/front.png" "$out/side.png" "$size" >"$work/blender.log" 2>&1 \
    || [ ! -s "$out/front.png" ] || [ ! -s "$out/side.png" ]; then
  tail -n 20 "$work/blender.log" >&2
  echo "render.sh: Blender could not render $model" >&2
  exit 1
fi
echo "Rendered $out/front.png and $out/side.png"
