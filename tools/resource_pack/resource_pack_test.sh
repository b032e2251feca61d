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

# A name that pack and cat refuse is refused by list too: logged once, not listed, exit 1.
bad=$work/bad
mkdir -p "$bad/ok"
printf 'x' > "$bad/ok/a.bin"
printf 'y' > "$bad/..\\up.bin"
if "$tool" list "$bad" > "$work/out" 2> "$work/err"; then fail "list took a refused name"; fi
[ "$(wc -l < "$work/out")" -eq 1 ] && [ "$(cut -f1 "$work/out")" = ok/a.bin ] || fail "list output: $(cat "$work/out")"
[ "$(grep -c 'Wrong resource: \.\.\\up\.bin' "$work/err")" -eq 1 ] || fail "list log: $(cat "$work/err")"
if "$tool" pack "$bad" "$work/store-bad" 2> "$work/err"; then fail "pack took a refused name"; fi
[ "$(grep -c 'Wrong resource: \.\.\\up\.bin' "$work/err")" -eq 1 ] || fail "pack log: $(cat "$work/err")"

# A folder that cannot be opened (a path longer than the system takes) fails the
# pack with its name instead of leaving its files out.
deep=$work/deep
mkdir -p "$deep"
printf 'z' > "$deep/top.bin"
step=$(printf 'd%.0s' $(seq 200))
(cd "$deep" && for _ in $(seq 22); do mkdir "$step" && cd "$step"; done && printf 'w' > lost.bin)
if "$tool" pack "$deep" "$work/store-deep" 2> "$work/err"; then fail "pack skipped an unlistable folder"; fi
grep -q "Unable to list folder: $deep/$step" "$work/err" || fail "pack log: $(head -c 300 "$work/err")"
if "$tool" list "$deep" > /dev/null 2>&1; then fail "list skipped an unlistable folder"; fi
