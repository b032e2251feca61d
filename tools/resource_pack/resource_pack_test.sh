#!/usr/bin/env bash
# pack, list and cat through the real tool: every file comes back byte for byte,
# and no stored file name or content shows a logical name.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

src=$work/src
mkdir -p "$src/deep_learning/head" "$src/textures" "$src/with space"
head -c 300000 /dev/urandom > "$src/deep_learning/net.bin"
head -c 5000 /dev/urandom > "$src/deep_learning/head/head_model.pb"
printf 'tiny png stand-in' > "$src/textures/skin.png"
seq 1 20000 > "$src/textures/table.txt"
: > "$src/empty.bin"
printf 'x' > "$src/with space/a b.bin"

for mode in encrypted plain; do
  flag=(); [ "$mode" = plain ] && flag=(--plain)
  store=$work/store-$mode
  "$tool" "${flag[@]}" pack "$src" "$store" || fail "$mode pack"
  "$tool" "${flag[@]}" list "$src" > "$work/list-$mode" || fail "$mode list"
  [ "$(wc -l < "$work/list-$mode")" -eq 6 ] || fail "$mode list has $(wc -l < "$work/list-$mode") lines"
  while IFS=$'\t' read -r name stored; do
    [ -f "$store/$stored" ] || fail "$mode: listed stored file $stored of $name is missing"
    "$tool" "${flag[@]}" cat "$store" "$name" > "$work/out" || fail "$mode cat $name"
    cmp -s "$work/out" "$src/$name" || fail "$mode: $name differs"
    "$tool" "${flag[@]}" cat "$store" "${name//\//\\}" | cmp -s - "$src/$name" || fail "$mode: backslashed $name"
  done < "$work/list-$mode"
done

store=$work/store-encrypted
[ -z "$(find "$store" -mindepth 1 -type d)" ] || fail "the encrypted store is not flat"
for f in "$store"/*; do
  [[ $(basename "$f") =~ ^res_[A-Za-z0-9_-]{11}=\.bytes$ ]] || fail "stored name $(basename "$f")"
done
for word in deep_learning net.bin head_model skin.png table.txt empty.bin "a b.bin"; do
  if ls "$store" | grep -qF "$word"; then fail "stored name shows $word"; fi
  if grep -rqaF "$word" "$store"; then fail "stored content shows $word"; fi
done

# Errors: message on standard error, non-zero exit, nothing on standard output.
expect_error() {
  if "$tool" "$@" > "$work/out" 2> "$work/err"; then fail "no error for: $*"; fi
  [ -s "$work/err" ] || fail "no message for: $*"
  [ ! -s "$work/out" ] || fail "output for: $*"
}
expect_error cat "$store" no/such.bin
expect_error cat "$store" ../src/empty.bin
expect_error pack "$work/missing" "$work/store-x"
expect_error list "$work/missing"
expect_error frobnicate
expect_error pack "$src"
printf 'damaged' > "$store/$(cut -f2 "$work/list-encrypted" | head -1)"
expect_error cat "$store" "$(cut -f1 "$work/list-encrypted" | head -1)"
