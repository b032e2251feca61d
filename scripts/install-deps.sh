#!/usr/bin/env bash
# Installs the Debian packages listed in deps/<set>.txt (default: build, what the build
# and the demo need); with the build set also the trained face networks the demo store
# is made from, with the test set the glTF validator into the build folder and
# face-api's runtime, as the tests need them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sets=("$@"); [ ${#sets[@]} -gt 0 ] || sets=(build)
pkgs=()
for s in "${sets[@]}"; do
  while read -r p; do pkgs+=("$p"); done < <(grep -v '^[[:space:]]*#' "$here/deps/$s.txt" | grep .)
done
sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if [ "${VELKORA_SKIP_APT_UPDATE:-0}" != 1 ]; then $sudo_cmd apt-get update -qq; fi
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
for s in "${sets[@]}"; do
  if [ "$s" = build ]; then "$here/tools/face_api/install.sh"; fi
  if [ "$s" = test ]; then "$here/tools/gltf_validate/install.sh"; "$here/tools/face_api/install.sh" judge; fi
done
