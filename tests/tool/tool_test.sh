#!/usr/bin/env bash
# End to end tests of the ornavel tool: runs the built binary on fixture
# directories and compares its output, exit status and the file's bytes.
#   tool_test.sh TOOL FIXTURES VERSION CASE
set -uo pipefail
tool=$1 fixtures=$2 version=$3 case=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run ARGS...: sets out, err and status.
run() {
  out=$("$tool" "$@" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
}

expect() {  # expect STATUS OUTPUT DESCRIPTION
  [[ $status == "$1" ]] || fail "$3: exit $status, expected $1 (stderr: $err)"
  [[ $out == "$2" ]] || fail "$3: printed '$out', expected '$2'"
}

# A directory holding a copy of a fixture as its node file.
fixture() {  # fixture NAME FIXTURE
  mkdir -p "$work/$1"
  cp "$fixtures/$2" "$work/$1/dispid.dat"
  echo "$work/$1"
}

same_bytes() {  # same_bytes FILE PRINTF_FORMAT DESCRIPTION
  cmp -s "$1" <(printf "$2") || fail "$3: the file holds $(od -c "$1" | head -n 3)"
}

case_reading() {
  local dir
  dir=$(fixture reading clean.dat)
  run -C "$dir" list
  expect 0 $'A=1\nS1-OUT=Feed\nb=x=y' "list"
  run -C "$dir" get b
  expect 0 "x=y" "get"
  run -C "$dir" get missing
  expect 1 "" "get of a missing identifier"
  [[ $err == 'ornavel: no entry "missing"' ]] || fail "get's message: $err"
  run -C "$dir" find Feed
  expect 0 "S1-OUT" "find"
  run -C "$dir" find feed
  expect 1 "" "find compares exactly"
  local long
  long=$(printf 'd%.0s' {1..300})
  printf 'k=%s\r\n' "$long" >"$dir/dispid.dat"
  run -C "$dir" get k
  expect 0 "$long" "get prints long data whole"
  (cd "$dir" && "$tool" list >"$work/list")
  [[ $(cat "$work/list") == "k=$long" ]] || fail "list in the current directory"
}

case_changing() {
  local dir
  dir=$(fixture changing clean.dat)
  run -C "$dir" set k 'v = w'
  expect 0 "" "set"
  same_bytes "$dir/dispid.dat" 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\nk=v = w\r\n' "set"
  run -C "$dir" remove A
  expect 0 "" "remove"
  same_bytes "$dir/dispid.dat" 'S1-OUT=Feed\r\nb=x=y\r\nk=v = w\r\n' "remove"
  run -C "$dir" remove A
  expect 1 "" "remove of a missing identifier"
  same_bytes "$dir/dispid.dat" 'S1-OUT=Feed\r\nb=x=y\r\nk=v = w\r\n' "remove of a missing identifier"
  run -C "$dir" new --parts S1 IN Feed2
  expect 0 "S1-IN" "new --parts"
  run -C "$dir" new Product
  [[ $status == 0 && $out =~ ^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$ ]] ||
    fail "new prints a GUID identifier: $status '$out'"
  local guid=$out
  run -C "$dir" list  # a GUID identifier sorts before "S"
  expect 0 "$guid=Product"$'\nS1-IN=Feed2\nS1-OUT=Feed\nb=x=y\nk=v = w' "after new"
  run -C "$dir" get "$("$tool" -C "$dir" find Product)"
  expect 0 "Product" "the new entry"
}

# bad WHY ARGS...: the tool refuses ARGS with exit 2 and one line naming WHY.
bad() {
  local why=$1
  shift
  run "$@"
  [[ $status == 2 ]] || fail "'$*': exit $status, expected 2"
  [[ $err == ornavel:*"$why"* && $(wc -l <<<"$err") == 1 ]] || fail "'$*': message '$err'"
}

case_bad_input() {
  local dir before
  dir=$(fixture bad clean.dat)
  before=$(od -c "$dir/dispid.dat")
  bad "subcommand" -C "$dir" bogus
  bad "bogus" -C "$dir" --bogus list
  bad "ID is required" -C "$dir" get
  bad "DATA is required" -C "$dir" set onlyid
  bad "parts" -C "$dir" new --parts one
  bad "extra" -C "$dir" list extra
  bad '"="' -C "$dir" set a=b v
  bad "line break" -C "$dir" set $'a\nb' v
  bad "line break" -C "$dir" set k $'x\ny'
  bad "0x1A" -C "$dir" set k $'x\x1ay'
  bad "0x1A" -C "$dir" set $'k\x1a' y
  bad "line break" -C "$dir" new $'x\ny'
  bad '"="' -C "$dir" new --parts a= b d
  bad "no directory" -C "$work/missing" list
  [[ $(od -c "$dir/dispid.dat") == "$before" ]] || fail "bad input changed the file"
  [[ $(ls -A "$dir") == dispid.dat ]] || fail "bad input left files: $(ls -A "$dir")"
}

case_check() {
  local dir
  dir=$(fixture check-clean clean.dat)
  run -C "$dir" check
  expect 0 "$dir/dispid.dat: 3 entries; loads without loss" "check of a clean file"

  dir=$(fixture check-notes notes.dat)
  run -C "$dir" check
  expect 0 "$dir/dispid.dat:1: note: 1 lines end in a lone LF, 2 in CR LF; both read the same
$dir/dispid.dat:2: note: out of key order
$dir/dispid.dat: 3 entries; loads without loss" "check with notes"

  dir=$(fixture check-lossy lossy.dat)
  run -C "$dir" check
  expect 1 "$dir/dispid.dat:2: no \"=\": skipped on load
$dir/dispid.dat:4: identifier \"k\" again (first on line 3): only the last counts
$dir/dispid.dat:5: byte 0x1A ends the input: the 10 bytes after it are ignored
$dir/dispid.dat: 3 entries; a host would lose data loading it" "check of a lossy file"

  run -C "$work" check
  expect 0 "$work/dispid.dat: no file; a host starts with an empty table" "check without a file"

  # One kind of finding per fixture: FIXTURE|STATUS|FINDING (or none)|SUMMARY.
  local loses="a host would lose data loading it" fine="loads without loss"
  local name status finding summary
  while IFS='|' read -r name status finding summary; do
    dir=$(fixture "check-$name" "$name.dat")
    run -C "$dir" check
    expect "$status" "${finding:+$dir/dispid.dat:$finding
}$dir/dispid.dat: $summary" "check of $name.dat"
  done <<FINDINGS
repeated-id|1|2: identifier "k" again (first on line 1): only the last counts|1 entry; $loses
nul-byte|1|2: a NUL byte: the rest of the line is ignored|2 entries; $loses
no-equals|1|2: no "=": skipped on load|1 entry; $loses
eof-byte|1|2: byte 0x1A ends the input: the 4 bytes after it are ignored|1 entry; $loses
out-of-order|0|2: note: out of key order|2 entries; $fine
blank-line|0||2 entries; $fine
high-bytes|0||4 entries; $fine
FINDINGS
}

case_force() {
  local dir
  dir=$(fixture force lossy.dat)
  for args in "set n 1" "remove a" "new x"; do
    # shellcheck disable=SC2086
    run -C "$dir" $args
    [[ $status == 1 && $err == *'--force'* ]] || fail "'$args' on a lossy file: $status '$err'"
    cmp -s "$dir/dispid.dat" "$fixtures/lossy.dat" || fail "'$args' changed a lossy file"
  done
  run -C "$dir" set n 1 --force
  expect 0 "" "set --force"
  same_bytes "$dir/dispid.dat" 'a=1\r\nk=2\r\nn=1\r\nz=9\r\n' "set --force"
}

case_slot() {
  run slot "INLET STREAM"
  expect 0 '"INLET STREAM" is an inlet slot name' "inlet"
  run slot "cpstreamname"
  expect 0 '"cpstreamname" is an outlet slot name' "outlet"
  run slot "INLET STREAM "
  expect 1 '"INLET STREAM " is neither an inlet nor an outlet slot name' "neither"
}

case_demo() {
  mkdir -p "$work/demo"
  run -C "$work/demo" demo
  [[ $status == 0 && $out == *'CreateStreamGuid("S1", "OUT", "Feed") = 1, id S1-OUT'* &&
     $out == *'S1-OUT=Feed\r\n'* ]] || fail "demo: $status '$out'"
  grep -q $'^S1-OUT=Feed\r$' "$work/demo/dispid.dat" || fail "demo's file"
  run demo
  [[ $status == 0 && $out == "working in the new directory "* ]] || fail "demo without -C: '$out'"
  rm -rf "$(sed -n 's/^working in the new directory //p' <<<"$out")"
}

case_help() {
  run --version
  expect 0 "ornavel $version" "--version"
  for command in "" list get find set remove new slot check demo; do
    # shellcheck disable=SC2086
    run $command --help
    [[ $status == 0 && $out == *Usage:* ]] || fail "'$command --help': $status"
  done
}

"case_$case"
[[ $failures == 0 ]] && echo "ok: $case"
exit $((failures > 0))
