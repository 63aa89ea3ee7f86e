#!/usr/bin/env bash
# End to end tests of the ornavel tool: runs the built binary on fixture
# directories and compares its output, exit status and the file's bytes.
#   tool_test.sh FIXTURES VERSION CASE TOOL...
# TOOL... is the command that runs the tool (an emulator and the program, for
# a cross build).
set -uo pipefail
fixtures=$1 version=$2 case=$3
shift 3
tool=("$@")

# A case may run the tool as another user, who must reach the work folder
# and read what it holds, whatever umask the caller has.
umask 022
# Standard input is not the caller's: a reader of "-" would wait on it.
exec </dev/null
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run ARGS...: sets out, err and status.
run() {
  out=$("${tool[@]}" "$@" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
}

# on_terminal ARGS...: run, with standard output a terminal; sets out.
# script(1) hands the command to $SHELL, which must read bash's %q quoting
# ($'...'); a root login's SHELL may be /bin/sh.
on_terminal() {
  out=$(SHELL=$BASH script -qec "$(printf '%q ' "${tool[@]}" "$@")" /dev/null | tr -d '\r')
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
  run find Feed -C "$dir"
  expect 0 "S1-OUT" "-C after the command"
  run -C "$dir" find feed
  expect 1 "" "find compares exactly"
  local long
  long=$(printf 'd%.0s' {1..300})
  printf 'k=%s\r\n' "$long" >"$dir/dispid.dat"
  run -C "$dir" get k
  expect 0 "$long" "get prints long data whole"
  (cd "$dir" && "${tool[@]}" list >"$work/list")
  [[ $(cat "$work/list") == "k=$long" ]] || fail "list in the current directory"
  # A line out of key order longer than the reader keeps in one piece
  # (1 MiB): its data comes whole.
  local huge
  huge=$(head -c 1500000 /dev/zero | tr '\0' d)
  printf 'z=1\r\na=%s\r\n' "$huge" >"$dir/dispid.dat"
  run -C "$dir" get a
  [[ $status == 0 && $out == "$huge" ]] || fail "get of a line of 1.5 MB after a greater one: $status, ${#out} bytes"
  # A file that is no regular file (here a pipe) is read once, by the full
  # load: nothing of it is spent on a pass that cannot be made again.
  out=$("${tool[@]}" list <(printf 'a=1\r\nb=2\r\n'))
  [[ $out == $'a=1\nb=2' ]] || fail "list of a pipe: '$out'"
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
  # Several in one save; those that are not there are named (exit 1), the
  # others removed, in a file in the save's form and in one that is not.
  local form
  for form in 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\nk=v\r\n' 'k=v\nb=x=y\nA=1\nS1-OUT=Feed\n'; do
    printf "$form" >"$work/many.dat"
    mkdir -p "$work/changing-many" && cp "$work/many.dat" "$work/changing-many/dispid.dat"
    run -C "$work/changing-many" remove b nothing A nor-this
    [[ $status == 1 && $err == $'ornavel: no entry "nor-this"\nornavel: no entry "nothing"' ]] ||
      fail "remove of several, two missing: $status '$err'"
    same_bytes "$work/changing-many/dispid.dat" 'S1-OUT=Feed\r\nk=v\r\n' "remove of several ($form)"
  done
  run -C "$work/changing-many" remove S1-OUT k
  expect 0 "" "remove of several"
  same_bytes "$work/changing-many/dispid.dat" '' "remove of the last two"
  # A change that stores nothing where there was no file leaves none.
  mkdir "$work/changing-empty"
  run -C "$work/changing-empty" remove A
  expect 1 "" "remove where there is no file"
  [[ -z $(ls -A "$work/changing-empty") ]] || fail "remove left $(ls -A "$work/changing-empty")"
  run -C "$dir" new --parts S1 IN Feed2
  expect 0 "S1-IN" "new --parts"
  run -C "$dir" new --parts S1 OUT Other
  expect 3 "" "new of an existing identifier"
  [[ $err == 'ornavel: an entry "S1-OUT" exists, with the data "Feed"; --force replaces its data' ]] ||
    fail "new's refusal: $err"
  run -C "$dir" get S1-OUT
  expect 0 "Feed" "a refused new keeps the data"
  run -C "$dir" new --parts S1 OUT Other --force
  expect 0 "S1-OUT" "new --force of an existing identifier"
  run -C "$dir" new --force --parts S1 OUT Feed
  expect 0 "S1-OUT" "--force before the arguments"
  run -C "$dir" new Product
  [[ $status == 0 && $out =~ ^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$ ]] ||
    fail "new prints a GUID identifier: $status '$out'"
  local guid=$out
  run -C "$dir" list  # a GUID identifier sorts before "S"
  expect 0 "$guid=Product"$'\nS1-IN=Feed2\nS1-OUT=Feed\nb=x=y\nk=v = w' "after new"
  run -C "$dir" get "$("${tool[@]}" -C "$dir" find Product)"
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
  bad 'unknown command "bogus" (see ornavel --help)' -C "$dir" bogus
  # One or two edits from a command: the command is named.
  bad 'unknown command "lst"; did you mean list? (see ornavel --help)' -C "$dir" lst
  bad 'unknown command "chekc"; did you mean check? (see ornavel --help)' chekc
  bad 'unknown command "remvoe"; did you mean remove? (see ornavel --help)' help remvoe
  bad 'unknown option "-x.dat"; "--" before a file name that begins with "-" takes it as it is' check -x.dat
  bad 'unknown option "-x"; "--" before a slot name that begins with "-" takes it as it is' slot -x
  bad 'unknown option "-x" (see ornavel demo --help)' demo -x
  bad "a command is required" -C "$dir"
  bad 'unknown option "--bogus"' -C "$dir" --bogus list
  bad 'the command comes before "--"' -C "$dir" -- list
  bad "ID is required" -C "$dir" get
  bad "DATA is required" -C "$dir" set onlyid
  bad '--parts takes FIRST and SECOND, and DATA follows them' -C "$dir" new --parts one
  bad '--parts takes FIRST and SECOND, and DATA follows them' -C "$dir" new --parts one two
  bad 'unknown option "-foo"; "--" before an identifier or data' -C "$dir" set a -foo
  bad 'unknown option "--frob"' -C "$dir" list --frob
  bad "-C is given twice" -C "$dir" -C "$dir" list
  bad "-C is given twice" -C "$dir" list -C "$dir"
  bad "-C is given twice" list -C "$dir" -C "$dir"
  bad "-C is given twice" "-C$dir" list -C "$dir"
  # Every option once, as the help says.
  bad "--force is given twice" -C "$dir" --force set a b --force
  bad "--no-wait is given twice" -C "$dir" --no-wait list --no-wait
  bad "--quiet is given twice" -C "$dir" list --quiet --quiet
  bad "--null is given twice" -C "$dir" list -z --null
  bad "--json is given twice" -C "$dir" list --json --json
  # In the tool's own words, not its parser's.
  bad "get was given more arguments than it takes (see ornavel get --help)" -C "$dir" get a b
  [[ $("${tool[@]}" new --help) == *"--parts FIRST SECOND "* && $("${tool[@]}" new --help) != *" x 2"* ]] ||
    fail "new --help: $("${tool[@]}" new --help | grep -- --parts)"
  bad "-C needs a directory" -C
  bad "-C needs a directory" list -C
  bad "a command is required after -C DIR" -C "$dir"
  bad "\"$dir/dispid.dat\" is a file, not a directory" -C "$dir/dispid.dat" list
  bad 'the identifier has "=" at position 3:' -C "$dir" set 'ab=c' v
  bad "extra" -C "$dir" list extra
  bad '"="' -C "$dir" set a=b v
  bad "line break" -C "$dir" set $'a\nb' v
  bad "line break" -C "$dir" set k $'x\ny'
  bad "0x1A" -C "$dir" set k $'x\x1ay'
  bad "0x1A" -C "$dir" set $'k\x1a' y
  bad "line break" -C "$dir" new $'x\ny'
  bad '"="' -C "$dir" new --parts a= b d
  bad "no directory" -C "$work/missing" list
  bad "no directory" list -C "$work/missing"
  [[ $(od -c "$dir/dispid.dat") == "$before" ]] || fail "bad input changed the file"
  [[ $(ls -A "$dir") == dispid.dat ]] || fail "bad input left files: $(ls -A "$dir")"

  # The common options go anywhere before "--", before the command or after it.
  run "-C$dir" --force set opt1 1
  expect 0 "" "-CDIR --force before the command"
  run -C "$dir" --force set opt2 2
  expect 0 "" "-C DIR --force before the command"
  run --no-wait -C "$dir" set opt3 3
  expect 0 "" "--no-wait before the command"
  run set --quiet opt4 4 --no-wait -C "$dir"
  expect 0 "" "options after and between the arguments"
  run --quiet -C "$dir" list
  [[ $status == 0 && $out == *$'opt1=1\nopt2=2\nopt3=3\nopt4=4'* ]] || fail "the options' changes: $status '$out'"
  # Every command takes them all, and ignores those that mean nothing to it,
  # so that an alias or a wrapper may always pass them.
  run --quiet slot 'INLET STREAM'
  expect 0 '"INLET STREAM" is an inlet slot name' "--quiet with slot"
  run -q -C "$dir" --force --no-wait slot 'EXIT STREAM'
  expect 0 '"EXIT STREAM" is an outlet slot name' "every option with slot"
  run --force -C "$dir" get opt2
  expect 0 "2" "--force with get"
  run -q -C "$dir" get opt3
  expect 0 "3" "-q"
  for id in opt1 opt2 opt3 opt4; do "${tool[@]}" -C "$dir" remove "$id"; done
  before=$(od -c "$dir/dispid.dat")

  # "--" lets an argument begin with "-"; a directory named with a slash at
  # its end is named once in messages.
  run -C "$dir" set -- -k -v
  expect 0 "" "set -- -k -v"
  # Nothing after "--" is an option, not even the tool's own.
  run -C "$dir" set -- --force x
  expect 0 "" "set -- --force x"
  run -C "$dir" set -- -Cx y
  expect 0 "" "set -- -Cx y"
  run -C "$dir" get -- --force
  expect 0 "x" "the identifier --force"
  run -C "$dir" get -- -Cx
  expect 0 "y" "the identifier -Cx"
  run -C "$dir" get -- -k
  expect 0 "-v" "get -- -k"
  run -C "$dir/" get nothing
  [[ $status == 1 && $err == "ornavel: no entry \"nothing\"" ]] || fail "get with DIR/: $status $err"
  run -C "$dir//" remove nothing
  [[ $status == 1 && $err == "ornavel: no entry \"nothing\"" ]] || fail "remove with DIR//: $err"
  run -C "$dir/" set k $'x\ny'
  [[ $err != *//* ]] || fail "a message doubled the separator: $err"
  if [[ $(id -u) == 0 ]]; then
    mkdir -p "$work/shut/inside"
    chmod 0700 "$work/shut"
    as_other -C "$work/shut/inside" list
    chmod 0755 "$work/shut"
    [[ $status == 3 && $err == "ornavel: cannot reach \"$work/shut/inside\": Permission denied" ]] ||
      fail "a directory that may not be searched: $status '$err'"
  fi
}

case_check() {
  local dir
  dir=$(fixture check-clean clean.dat)
  run -C "$dir" check
  expect 0 "$dir/dispid.dat: 3 entries; loads without loss" "check of a clean file"

  dir=$(fixture check-notes notes.dat)
  run -C "$dir" check
  expect 0 "$dir/dispid.dat:1: note: 1 line ends in a lone LF, 2 in CR LF; both read the same
$dir/dispid.dat:2: note: out of key order
$dir/dispid.dat: 3 entries; loads without loss" "check with notes"

  dir=$(fixture check-lossy lossy.dat)
  run -C "$dir" check
  expect 1 "$dir/dispid.dat:2: no \"=\": skipped on load
$dir/dispid.dat:4: identifier \"k\" again: only the last line of it counts
$dir/dispid.dat:5: byte 0x1A ends the input: the 10 bytes after it are ignored
$dir/dispid.dat: 3 entries; a host would lose data loading it" "check of a lossy file"

  run -C "$work" check
  expect 0 "$work/dispid.dat: no file; a host starts with an empty table" "check without a file"

  # Any node file, wherever it is and whatever its name.
  run check "$fixtures/lossy.dat"
  [[ $status == 1 && $out == "$fixtures/lossy.dat:2: no \"=\": skipped on load"*"$fixtures/lossy.dat: 3 entries; a host would lose data loading it" ]] ||
    fail "check FILE: $status '$out'"
  run list "$fixtures/clean.dat"
  expect 0 $'A=1\nS1-OUT=Feed\nb=x=y' "list FILE"
  run check "$work/missing.dat"
  [[ $status == 2 && $err == "ornavel: no file \"$work/missing.dat\"" ]] || fail "check of a missing FILE: $status '$err'"

  # One kind of finding per fixture: FIXTURE|STATUS|FINDING (or none)|SUMMARY.
  local loses="a host would lose data loading it" fine="loads without loss"
  local name status finding summary
  while IFS='|' read -r name status finding summary; do
    dir=$(fixture "check-$name" "$name.dat")
    run -C "$dir" check
    expect "$status" "${finding:+$dir/dispid.dat:$finding
}$dir/dispid.dat: $summary" "check of $name.dat"
  done <<FINDINGS
bom|0|1: note: the first identifier begins with the bytes EF BB BF (a UTF-8 byte order mark), which a host keeps as part of it|1 entry; $fine
cr-only|1|1: lines end in CR alone (3 CRs, no LF): the whole file reads as one line|1 entry; $loses
utf16|1|1: UTF-16 text: a host reads it byte by byte, each NUL ending what it reads of a line; the file must be ASCII or UTF-8|0 entries; $loses
spaces|0|1: note: the spaces beside "=" belong to the identifier "k " and the data " v"|2 entries; $fine
repeated-id|1|2: identifier "k" again: only the last line of it counts|1 entry; $loses
nul-byte|1|2: a NUL byte: the rest of the line is ignored|2 entries; $loses
no-equals|1|2: no "=": skipped on load|1 entry; $loses
eof-byte|1|2: byte 0x1A ends the input: the 4 bytes after it are ignored|1 entry; $loses
out-of-order|0|2: note: out of key order|2 entries; $fine
blank-line|0||2 entries; $fine
high-bytes|0||4 entries; $fine
FINDINGS

  # A new file that a save killed midway left behind; a check of another
  # file speaks of that file only.
  dir=$(fixture check-leftover clean.dat)
  touch -d '3 hours ago' "$dir/.dispid.dat.ab12cd" "$dir/.ornavel.ef34a9"
  touch "$dir/.dispid.dat.other" "$dir/dispid.dat.ab12cd" "$dir/.dispid.dat.AB12CD"
  run -C "$dir" check
  [[ $status == 0 && $(sort <<<"$out") == "$dir/.dispid.dat.ab12cd: note: 3 hours old, left by a save that did not finish; it can be removed
$dir/.ornavel.ef34a9: note: 3 hours old, left by a save that did not finish; it can be removed
$dir/dispid.dat: 3 entries; loads without loss" ]] || fail "check with leftover new files: $status '$out'"
  # One whose age cannot be read (a link that leads nowhere) is not said to
  # be old.
  ln -s nowhere "$dir/.dispid.dat.dead01"
  run -C "$dir" check
  [[ $status == 0 && $out == *"$dir/.dispid.dat.dead01: note: its age cannot be read, so it may be a save still being written; leave it"$'\n'* ]] ||
    fail "check beside a leftover whose age cannot be read: '$out'"
  rm "$dir/.ornavel.ef34a9" "$dir/.dispid.dat.dead01"
  run -C "$dir" check "$fixtures/clean.dat"
  expect 0 "$fixtures/clean.dat: 3 entries; loads without loss" "check FILE beside leftovers"
  # A young one may be a host's save at work, or one that a change set
  # aside for a moment: it is not to be removed.
  touch -d '10 seconds ago' "$dir/.dispid.dat.ab12cd"
  run -C "$dir" check
  [[ $status == 0 && $out == "$dir/.dispid.dat.ab12cd: note: 1"?" seconds old, perhaps a save still being written, or another program's save that a change set aside a moment ago; leave it"$'\n'* ]] ||
    fail "check with a young new file beside: '$out'"
  # A file in the form lists its notes in line order: the byte order mark's
  # of line 1 before line 2's.
  dir=$(fixture check-bom-order clean.dat)
  printf '\357\273\277a=1\r\n\357\273\277b= 2\r\n' >"$dir/dispid.dat"
  run -C "$dir" check
  [[ $status == 0 && $out == "$dir/dispid.dat:1: note: the first identifier begins"*$'\n'"$dir/dispid.dat:2: note: the spaces beside"* ]] ||
    fail "check of a file in the form with notes on lines 1 and 2: $status '$out'"
  # Only a name the new-file rule gives, leading dot and all, is a leftover.
  dir=$(fixture check-not-leftover clean.dat)
  touch -d '3 hours ago' "$dir/xdispid.dat.0a1b2c" "$dir/dispid.dat.0a1b2c"
  run -C "$dir" check
  expect 0 "$dir/dispid.dat: 3 entries; loads without loss" "check beside a user's xdispid.dat.0a1b2c"
  # Where dispid.dat is a link, a save's new file lies beside its target.
  local linked="$work/check-linked" real="$work/check-real"
  mkdir -p "$linked" "$real"
  cp "$fixtures/clean.dat" "$real/nodes.dat"
  ln -s "$real/nodes.dat" "$linked/dispid.dat"
  touch -d '3 hours ago' "$real/.nodes.dat.0a1b2c"
  run -C "$linked" check
  [[ $status == 0 && $out == "$real/.nodes.dat.0a1b2c: note: 3 hours old, left by a save that did not finish; it can be removed
$linked/dispid.dat: 3 entries; loads without loss" ]] || fail "check beside a link's target: $status '$out'"

  # Standard input, for check as for list, only where it is named "-".
  # Without FILE the directory's file is read, whatever standard input is:
  # cron's empty pipe, a loop's own lines, a file.
  run check - <"$fixtures/lossy.dat"
  [[ $status == 1 && $out == "standard input:2: no \"=\": skipped on load"*"standard input: 3 entries; a host would lose data loading it" ]] ||
    fail "check -: $status '$out'"
  run list - <"$fixtures/clean.dat"
  expect 0 $'A=1\nS1-OUT=Feed\nb=x=y' "list -"
  local empty="$work/check-empty" lossy
  mkdir "$empty"
  lossy=$(fixture check-piped lossy.dat)
  out=$(cd "$lossy" && : | "${tool[@]}" check)
  status=$?
  [[ $status == 1 && $out == "./dispid.dat:2: no \"=\": skipped on load"*"./dispid.dat: 3 entries; a host would lose data loading it" ]] ||
    fail "check with an empty pipe for input: $status '$out'"
  out=$(printf '%s\n' "$lossy" "$(fixture check-piped-2 clean.dat)" |
    while read -r d; do (cd "$d" && "${tool[@]}" list | head -n 1); done)
  [[ $out == $'a=1\nA=1' ]] || fail "list in a loop that reads its own input: '$out'"
  out=$(cd "$empty" && "${tool[@]}" list <"$fixtures/clean.dat" 2>&1)
  [[ -z $out ]] || fail "list with a file for input and none in the directory: '$out'"
  out=$(cd "$empty" && printf 'a=1\r\n' | "${tool[@]}" check 2>&1)
  [[ $out == "./dispid.dat: no file; a host starts with an empty table" ]] ||
    fail "check with piped input and no file in the directory: '$out'"
  # An empty node file, as a change's lock leaves where it was killed, is
  # said to be one.
  : >"$empty/dispid.dat"
  run -C "$empty" check
  expect 0 "$empty/dispid.dat: empty: a host loads it as an empty table" "check of an empty file"
  run check - </dev/null
  expect 0 "standard input: empty: a host loads it as an empty table" "check of empty input"

  # A path through a regular file names nothing.
  run check "$fixtures/clean.dat/x"
  [[ $status == 2 && $err == "ornavel: no file \"$fixtures/clean.dat/x\"" ]] ||
    fail "check of a path through a file: $status '$err'"
  run -C "$fixtures/clean.dat/sub" list
  [[ $status == 2 && $err == "ornavel: no directory \"$fixtures/clean.dat/sub\"" ]] ||
    fail "-C of a path through a file: $status '$err'"

  # Many lines out of key order: the first few, then how many more.
  dir="$work/check-shuffled"
  mkdir -p "$dir"
  printf 'k%d=v\r\n' 9 8 7 6 5 4 3 2 1 >"$dir/dispid.dat"
  run -C "$dir" check
  expect 0 "$dir/dispid.dat:2: note: out of key order
$dir/dispid.dat:3: note: out of key order
$dir/dispid.dat:4: note: out of key order
$dir/dispid.dat:5: note: 5 more lines out of key order
$dir/dispid.dat: 9 entries; loads without loss" "check of a shuffled file"

  # What the tool writes, it reads as lossless: identifiers that begin with
  # the bytes of a byte order mark are identifiers like any other.
  dir="$work/check-own"
  mkdir -p "$dir"
  local id
  for id in $'\xef\xbb\xbfk' $'\xff\xfek' $'\xfe\xffk'; do
    rm -f "$dir/dispid.dat"
    run -C "$dir" set "$id" v
    expect 0 "" "set of an identifier that begins like a byte order mark"
    run -C "$dir" set other 1
    expect 0 "" "a second set after it"
    run -C "$dir" check
    [[ $status == 0 ]] || fail "check of the tool's own file: $status '$out'"
    mkdir -p "$dir/copy" && rm -f "$dir/copy/dispid.dat"
    "${tool[@]}" -C "$dir" export | "${tool[@]}" -C "$dir/copy" import - ||
      fail "export | import of the tool's own file"
    cmp -s "$dir/dispid.dat" "$dir/copy/dispid.dat" || fail "export | import changed the file"
  done
}

case_force() {
  local dir
  dir=$(fixture force lossy.dat)
  for args in "set n 1" "remove a" "new x"; do
    # shellcheck disable=SC2086
    run -C "$dir" $args
    [[ $status == 3 && $err == "ornavel: $dir/dispid.dat would lose data when loaded (line 2: no \"=\": skipped on load); --force changes it anyway; to see every such line: ornavel -C $dir check" ]] ||
      fail "'$args' on a lossy file: $status '$err'"
    cmp -s "$dir/dispid.dat" "$fixtures/lossy.dat" || fail "'$args' changed a lossy file"
  done
  # The command at the end of the refusal can be pasted as it stands, also
  # where the directory's name holds a space and a quote.
  local odd="$work/force's dir"
  mkdir "$odd" && cp "$fixtures/lossy.dat" "$odd/dispid.dat"
  run -C "$odd" set n 1
  local hint=${err##*to see every such line: ornavel }
  [[ $status == 3 && $hint == "-C '$work/force'\\''s dir' check" ]] || fail "the hint for $odd: '$err'"
  eval "args=($hint)"
  run "${args[@]}"
  [[ $status == 1 && $out == *"dispid.dat:2: "* ]] || fail "the pasted hint '$hint': $status '$out' '$err'"
  # A name with control bytes too, which the hint writes as bash reads them
  # back, and a terminal shows as they are.
  local controls=$'\ttab\tdir\001\x7f\''
  mkdir "$work/$controls" && cp "$fixtures/lossy.dat" "$work/$controls/dispid.dat"
  (cd "$work" && "${tool[@]}" -C "$controls" set n 1 2>"$work/stderr")
  err=$(cat "$work/stderr")
  hint=${err##*to see every such line: ornavel }
  [[ $hint == "-C "\$\''\t'\'\'tab\'\$\''\t'\'\'dir\'\$\''\001\177'\'\\\'' check' ]] ||
    fail "the hint for a name with control bytes: '$err'"
  eval "args=($hint)"
  out=$(cd "$work" && "${tool[@]}" "${args[@]}" 2>&1)
  [[ $? == 1 && $out == *"dispid.dat:2: "* ]] || fail "the pasted hint '$hint': '$out'"
  run -C "$odd" import - <"$fixtures/lossy.dat"
  [[ $status == 3 && $err == *"; to see every such line: ornavel check -" ]] ||
    fail "the hint for import -: '$err'"
  # A file whose name begins with "-" comes after "--" in the hint, which
  # then runs as it stands.
  cp "$fixtures/lossy.dat" "$work/-x.dat"
  (cd "$work" && "${tool[@]}" -C "$odd" import -- -x.dat 2>"$work/stderr")
  err=$(cat "$work/stderr")
  hint=${err##*to see every such line: ornavel }
  [[ $hint == "check -- -x.dat" ]] || fail "the hint for -x.dat: '$err'"
  eval "args=($hint)"
  out=$(cd "$work" && "${tool[@]}" "${args[@]}" 2>&1)
  [[ $? == 1 && $out == *"-x.dat:2: "* ]] || fail "the pasted hint '$hint': '$out'"
  run -C "$dir" set n 1 --force
  expect 0 "" "set --force"
  same_bytes "$dir/dispid.dat" 'a=1\r\nk=2\r\nn=1\r\nz=9\r\n' "set --force"

  # The refusal names the first line that would be lost, not a note before it.
  printf 'a =1\r\nnoequals\r\n' >"$dir/dispid.dat"
  run -C "$dir" set n 1
  [[ $status == 3 && $err == *'(line 2: no "=": skipped on load);'* ]] ||
    fail "the refusal after a note: $status '$err'"
  # A file cut short is not made whole by a change unless forced.
  printf 'a=1\r\nb=2' >"$dir/dispid.dat"
  run -C "$dir" set n 1
  [[ $status == 3 && $err == "ornavel: $dir/dispid.dat may have been cut short (line 2: no line end: "*"; --force changes it anyway; to see every such line: ornavel -C $dir check" ]] ||
    fail "set on a file cut short: $status '$err'"
  same_bytes "$dir/dispid.dat" 'a=1\r\nb=2' "set on a file cut short"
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

  local dir
  dir=$(fixture demo-refused clean.dat)
  run -C "$dir" demo
  expect 3 "" "demo where a node file is"
  [[ $err == "ornavel: $dir/dispid.dat exists, and the demo would change it; --force runs it there anyway" ]] ||
    fail "demo's refusal: $err"
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "a refused demo changed the file"
  run -C "$dir" demo --force
  [[ $status == 0 ]] && grep -q $'^S1-OUT=Feed\r$' "$dir/dispid.dat" || fail "demo --force"

  run demo
  local made
  made=$(sed -n 's/^working in the new directory //p' <<<"$out")
  [[ $status == 0 && -d $made && $made == "${TMPDIR:-/tmp}/ornavel-demo-"* ]] ||
    fail "demo without -C: '$out'"
  [[ $(stat -c %a "$made") == 700 ]] || fail "demo's new directory is $(stat -c %a "$made")"
  [[ $(tail -n 1 <<<"$out") == "$made is kept, so that its dispid.dat can be looked at; remove it when done." ]] ||
    fail "demo does not say that it keeps $made: $(tail -n 1 <<<"$out")"
  rm -rf "$made"
}

# as_other ARGS...: run, as a user without root's rights where this is root.
as_other() {
  if [[ $(id -u) != 0 ]]; then
    run "$@"
    return
  fi
  cp "${tool[0]}" "$work/ornavel-copy"
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/ornavel-copy" "$@" \
    2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
}

# A file that cannot be read is not taken for a missing one.
case_unreadable() {
  local dir
  dir=$(fixture unreadable clean.dat)
  chmod 777 "$dir"
  chmod 222 "$dir/dispid.dat"
  local args
  for args in "set c 3" "set c 3 --force" "remove A" "new x" "import -" "list" "get A" \
    "find Feed" "check" "export"; do
    # shellcheck disable=SC2086
    as_other -C "$dir" $args </dev/null
    [[ $status == 3 && $err == "ornavel: cannot read $dir/dispid.dat: Permission denied (open)" ]] ||
      fail "'$args' of an unreadable file: $status '$err'"
  done
  chmod 644 "$dir/dispid.dat"
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "an unreadable file was changed"

  dir="$work/directory"
  mkdir -p "$dir/dispid.dat"
  for args in "list" "get A" "check" "set a 1" "export"; do
    # shellcheck disable=SC2086
    run -C "$dir" $args
    [[ $status == 3 && $err == "ornavel: cannot read $dir/dispid.dat: Is a directory (read)" ]] ||
      fail "'$args' where dispid.dat is a directory: $status '$err'"
  done
}

# wait_for FILE TEXT: true once FILE holds TEXT; false after 60 seconds.
wait_for() {
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start_waiter COMMAND...: COMMAND (a run of the tool) in the background,
# its standard error in $work/waiter, once it says that it waits for
# another run's lock; sets waiter. A run that ended having said nothing of
# its own never started (Wine, under load, can fail to start a program):
# it is started again, three times in all.
start_waiter() {
  local attempt tries
  for attempt in 1 2 3; do
    "$@" 2>"$work/waiter" {hold}>&- &
    waiter=$!
    for ((tries = 0; tries < 600 && $(kill -0 "$waiter" 2>/dev/null; echo $?) == 0; tries++)); do
      grep -q "waiting for it to end" "$work/waiter" && return 0
      sleep 0.1
    done
    grep -q "waiting for it to end" "$work/waiter" && return 0
    kill -0 "$waiter" 2>/dev/null && break  # still running after a minute, and silent
    wait "$waiter"
    grep -q "^ornavel: " "$work/waiter" && break  # it ran, and said something else
  done
  fail "no word of the wait: $(cat "$work/waiter")"
  return 1
}

# start_holder [--abandon] FILE: a program that holds the tool's lock on a
# node file, as a run that is changing it does, until release_holder (or a
# kill of $holder). Fails, with the holder's words, if it took no lock.
start_holder() {
  local program=("${tool[@]:0:${#tool[@]}-1}" "$ORNAVEL_LOCK_HOLDER")
  rm -f "$work/hold" "$work/held"
  mkfifo "$work/hold"
  "${program[@]}" "$@" <"$work/hold" >"$work/held" 2>&1 &
  holder=$!
  exec {hold}<>"$work/hold"  # read and write: never waits for the holder to open it
  wait_for "$work/held" "^held" || { fail "no lock held: $(cat "$work/held")"; return 1; }
}

release_holder() {
  exec {hold}>&-
  wait "$holder"
}

# now_ms: the time, in milliseconds.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A run that meets another's lock says so and waits for it, or with
# --no-wait fails at once; a lock whose holder was killed is free. The lock
# is the file's, however it is reached: another spelling of its directory
# (on Windows, another letter case), a link to the directory.
case_lock() {
  local dir spellings
  dir=$(fixture lock clean.dat)
  ln -s "$dir" "$work/lock-link"
  spellings=("$dir" "$work/lock-link")
  [[ ${#tool[@]} -gt 1 ]] && spellings+=("${dir^^}")  # under the emulator
  # What a run that meets no lock takes, here and now, to compare with.
  local before=$(now_ms)
  run -C "$work" get nothing
  local alone=$(($(now_ms) - before))
  start_holder "$dir/dispid.dat" || return
  local spelling path sep=/
  [[ ${#tool[@]} -gt 1 ]] && sep=\\
  for spelling in "${spellings[@]}"; do
    path="$spelling${sep}dispid.dat"
    before=$(now_ms)
    run -C "$spelling" set --no-wait k 1
    local took=$(($(now_ms) - before))
    [[ $status == 3 && ${err//$'\r'/} == "ornavel: another run of ornavel is using $path; --no-wait does not wait for it" ]] ||
      fail "set --no-wait -C $spelling while held: $status '$err'"
    # At once, not after the second that a waiting run keeps quiet for.
    ((took - alone < 700)) || fail "--no-wait took $took ms, a run alone $alone ms"
    run -C "$spelling" list --no-wait
    [[ $status == 3 ]] || fail "a reader did not meet the change's lock through $spelling: $status"
  done
  local waiter
  start_waiter "${tool[@]}" -C "${spellings[-1]}" set k 2 || return
  run -C "$dir" get k --no-wait
  [[ $status == 3 ]] || fail "the waiting run did not wait: $status $out"
  release_holder
  wait "$waiter" || fail "the waiting run failed: $(cat "$work/waiter")"
  run -C "$dir" get k
  [[ $status == 0 && ${out//$'\r'/} == 2 ]] || fail "the waiting run's change: $status '$out'"

  # A wait of less than a second says nothing.
  start_holder "$dir/dispid.dat" || return
  local before=$(now_ms)
  "${tool[@]}" -C "$dir" set k 3 2>"$work/waiter" {hold}>&- &
  waiter=$!
  sleep 0.2
  release_holder
  wait "$waiter" || fail "a run that waited a moment failed: $(cat "$work/waiter")"
  local took=$(($(now_ms) - before))
  [[ $took -gt 900 || ! -s $work/waiter ]] || fail "a wait of $took ms was announced: $(cat "$work/waiter")"

  # Readers share the lock (on POSIX; Windows' mutex lets one run in at a
  # time): a reader meets another reader's lock and goes on, a change waits.
  if [[ ${#tool[@]} == 1 ]]; then
    start_holder --reader "$dir/dispid.dat" || return
    run -C "$dir" list --no-wait
    [[ $status == 0 && $out == *"k="* ]] || fail "list --no-wait beside a reader: $status '$err'"
    run -C "$dir" set --no-wait k 9
    [[ $status == 3 ]] || fail "a change beside a reader did not meet its lock: $status '$err'"
    release_holder
  fi

  # Killed while another run waits for it (on Windows the lock is then
  # abandoned, not let go).
  start_holder "$dir/dispid.dat" || return
  start_waiter "${tool[@]}" -C "$dir" set k 4 || return
  kill -KILL "$holder"
  wait "$holder" 2>/dev/null
  exec {hold}>&-
  wait "$waiter" || fail "the run that waited for a killed holder failed: $(cat "$work/waiter")"
  run -C "$dir" get k
  [[ $status == 0 && ${out//$'\r'/} == 4 ]] || fail "the change after a killed holder: $status '$out'"

  # The announcement names the file as every message does: no raw control
  # byte reaches the terminal. (Windows names hold no control bytes.)
  if [[ ${#tool[@]} == 1 ]]; then
    local odd="$work/lock"$'\033'"[31m"
    mkdir -p "$odd" && cp "$fixtures/clean.dat" "$odd/dispid.dat"
    start_holder "$odd/dispid.dat" || return
    start_waiter "${tool[@]}" -C "$odd" set k 5 || return
    release_holder
    wait "$waiter"
    [[ $(cat "$work/waiter") != *$'\033'* && $(cat "$work/waiter") == *'\x1b[31m'* ]] ||
      fail "the announcement let a raw byte through: $(od -c "$work/waiter" | head -3)"
  fi

  # A run whose caller ignores SIGHUP (nohup, a background job) ignores it
  # too, also while it waits for the lock: it goes on waiting, then saves.
  if [[ ${#tool[@]} == 1 ]]; then
    start_holder "$dir/dispid.dat" || return
    start_waiter sh -c 'trap "" HUP; exec "$@"' sh "${tool[@]}" -C "$dir" set k 7 || return
    kill -HUP "$waiter"
    release_holder
    wait "$waiter" || fail "a run that ignores SIGHUP ended by it: $? $(cat "$work/waiter")"
    run -C "$dir" get k
    [[ $status == 0 && $out == 7 ]] || fail "the change of a run that ignores SIGHUP: $status '$out'"
  fi

  # On Windows the lock of a file that is not there yet is the lock of the
  # file once a host made it, and one lock for every letter case of its
  # name.
  if [[ ${#tool[@]} -gt 1 ]]; then
    local fresh="$work/lock-fresh"
    mkdir "$fresh"
    start_holder "$fresh/dispid.dat" || return
    printf 'host=1\r\n' >"$fresh/dispid.dat"
    run -C "$fresh" set --no-wait k 1
    [[ $status == 3 ]] || fail "a lock taken before the file was made was not met: $status '$err'"
    release_holder
    start_holder "$fresh/OUT.DAT" || return
    run -C "$fresh" export --no-wait "$fresh/out.dat"
    [[ $status == 3 ]] || fail "another letter case took another lock: $status '$err'"
    release_holder
  fi

  # On Windows, a lock that its holder's thread left without letting it go
  # is abandoned, and free.
  if [[ ${#tool[@]} -gt 1 ]]; then
    start_holder --abandon "$dir/dispid.dat" || return
    run -C "$dir" set --no-wait k 6
    [[ $status == 0 ]] || fail "an abandoned lock was refused: $status '$err'"
    release_holder
  fi
}

# sets_through A B PREFIX WHAT: 60 runs of set at once, alternately through
# the directories A and B (whose dispid.dat are one file through WHAT), and
# as many lists through A. None may fail or lose its entry, and no list may
# see a write half done.
sets_through() {
  local i through
  for i in $(seq 60); do
    through=$1
    ((i % 2)) && through=$2
    ("${tool[@]}" -C "$through" set "$3$i" "v$i" >/dev/null 2>"$work/err$i"
      echo $? >"$work/status$i") &
    ("${tool[@]}" -C "$1" list >"$work/read$i" 2>&1) &
  done
  wait
  run -C "$2" list
  for i in $(seq 60); do
    [[ $(cat "$work/status$i") == 0 ]] ||
      fail "set $3$i through $4: exit $(cat "$work/status$i") $(cat "$work/err$i")"
    grep -qx "$3$i=v$i" <<<"$out" || fail "$3$i, set through $4, is lost"
    if tr -d '\n' <"$work/read$i" | grep -q -P '\x00' || grep -qv -E '^[^=]*=' "$work/read$i"; then
      fail "a reader saw a write half done through $4: $(od -c "$work/read$i" | head -3)"
    fi
  done
}

# Runs that change one file at once take turns, and none loses an update.
case_concurrent() {
  local dir i
  dir=$(fixture concurrent clean.dat)
  for i in $(seq 40); do
    ("${tool[@]}" -C "$dir" set "k$i" "v$i" >/dev/null 2>"$work/err$i"
      echo $? >"$work/status$i") &
  done
  wait
  for i in $(seq 40); do
    [[ $(cat "$work/status$i") == 0 ]] || fail "set k$i: exit $(cat "$work/status$i") $(cat "$work/err$i")"
  done
  run -C "$dir" list
  [[ $(wc -l <<<"$out") == 43 ]] || fail "40 sets at once left $(wc -l <<<"$out") entries"
  for i in $(seq 40); do
    grep -qx "k$i=v$i" <<<"$out" || fail "k$i is lost"
  done
  [[ $(ls -A "$dir") == dispid.dat ]] || fail "the runs left files: $(ls -A "$dir")"

  # Two directories whose dispid.dat are links to one file: runs through
  # either take turns all the same.
  mkdir -p "$work/linked/a" "$work/linked/b" "$work/linked/real"
  cp "$fixtures/clean.dat" "$work/linked/real/nodes.dat"
  ln -s ../real/nodes.dat "$work/linked/a/dispid.dat"
  ln -s "$work/linked/real/nodes.dat" "$work/linked/b/dispid.dat"
  sets_through "$work/linked/a" "$work/linked/b" l "a symbolic link"

  # The same with hard links, which a save writes in place.
  mkdir -p "$work/hard/a" "$work/hard/b"
  cp "$fixtures/clean.dat" "$work/hard/a/dispid.dat"
  ln "$work/hard/a/dispid.dat" "$work/hard/b/dispid.dat"
  sets_through "$work/hard/a" "$work/hard/b" h "a hard link"
  [[ $(stat -c %h "$work/hard/a/dispid.dat") == 2 ]] || fail "the hard links were parted"

  # A directory that may be written and searched but not read: its file can
  # be changed all the same.
  if [[ $(id -u) == 0 ]]; then
    for mode in 0311 0333; do
      mkdir -p "$work/search-$mode"
      cp "$fixtures/clean.dat" "$work/search-$mode/dispid.dat"
      chown -R 65534:65534 "$work/search-$mode"
      chmod "$mode" "$work/search-$mode"
      as_other -C "$work/search-$mode" set k v
      [[ $status == 0 ]] || fail "set in a directory of mode $mode: $status '$err'"
      as_other -C "$work/search-$mode" export "$work/search-$mode/copy.dat"
      [[ $status == 0 ]] || fail "export into a directory of mode $mode: $status '$err'"
      chmod 0755 "$work/search-$mode"
      grep -q $'^k=v\r$' "$work/search-$mode/dispid.dat" || fail "the change in a directory of mode $mode"
      cmp -s "$work/search-$mode/dispid.dat" "$work/search-$mode/copy.dat" || fail "the export into mode $mode"
      [[ $(ls -A "$work/search-$mode" | sort | tr '\n' ' ') == "copy.dat dispid.dat " ]] ||
        fail "left in a directory of mode $mode: $(ls -A "$work/search-$mode")"
    done
  fi
}

# A failed write to standard output is a failure; a reader that leaves is not.
case_output_errors() {
  local dir
  dir=$(fixture output clean.dat)
  local id
  id=$("${tool[@]}" -C "$dir" new Product 2>&1 >/dev/full)
  [[ $? == 3 && $id =~ "cannot write standard output: No space left on device, so the identifier of the stored entry, "([0-9A-F-]{36})", was not printed" ]] ||
    fail "new into a full stdout: '$id'"
  [[ $("${tool[@]}" -C "$dir" get "${BASH_REMATCH[1]}") == Product ]] ||
    fail "the entry that new named is not stored"
  # A reader that has gone, whether SIGPIPE ends the tool or is ignored: the
  # stored identifier is named all the same.
  local pipe ignore
  for ignore in "" PIPE; do
    exec {pipe}> >(:)
    wait $!  # the pipe's only reader has gone
    ([[ -z $ignore ]] || trap '' PIPE; exec "${tool[@]}" -C "$dir" new --parts "P$ignore" Q x >&$pipe 2>"$work/stderr")
    status=$?
    exec {pipe}>&-
    [[ $status == 3 && $(cat "$work/stderr") == "ornavel: cannot write standard output: Broken pipe, so the identifier of the stored entry, P$ignore-Q, was not printed" ]] ||
      fail "new into a pipe without a reader (ignoring '$ignore'): $status $(cat "$work/stderr")"
    [[ $("${tool[@]}" -C "$dir" get "P$ignore-Q") == x ]] || fail "new did not store P$ignore-Q"
  done
  local args
  for args in "list" "list --json" "get A" "find Feed" "check" "export" "slot cpstreamname" \
    "--help" "list --help" "--version"; do
    local in_dir=(-C "$dir")
    [[ $args == slot* ]] && in_dir=()
    # shellcheck disable=SC2086
    "${tool[@]}" "${in_dir[@]}" $args >/dev/full 2>"$work/stderr"
    status=$?
    [[ $status == 3 && $(cat "$work/stderr") == "ornavel: cannot write standard output: No space left on device" ]] ||
      fail "'$args' into a full stdout: $status $(cat "$work/stderr")"
  done

  local i
  for i in $(seq 20000); do printf 'k%05d=some data\r\n' "$i"; done >"$dir/dispid.dat"
  local first
  first=$("${tool[@]}" -C "$dir" list 2>"$work/stderr" | head -n 1)
  [[ $first == "k00001=some data" && ! -s "$work/stderr" ]] || fail "list | head: $(cat "$work/stderr")"
  first=$(trap '' PIPE; "${tool[@]}" -C "$dir" list 2>"$work/stderr" | head -n 1)
  [[ $first == "k00001=some data" && ! -s "$work/stderr" ]] ||
    fail "list | head with SIGPIPE ignored: $(cat "$work/stderr")"

  # A line on standard error after the change was saved (here, that SIGINT
  # came too late to stop it), where standard error is a pipe without a
  # reader: the run's status is the disk's, 0, not SIGPIPE's.
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" set k v
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  local exchange
  exchange=$(call_number "$work/calls" rename)
  exec {pipe}> >(:)
  wait $!
  preloaded IO_FAULTS_PAUSE="$exchange:kill:INT" -- "${tool[@]}" -C "$dir" set k v 2>&$pipe
  status=$?
  exec {pipe}>&-
  [[ $status == 0 && $(grep -c '^k=v' "$dir/dispid.dat") == 1 ]] ||
    fail "a saved change with standard error a pipe without a reader: $status"
}

# A write that fails says why, in the system's words, and at which step.
case_reasons() {
  local dir
  dir=$(fixture reasons clean.dat)
  local target expected
  for target in /dev/full "$work/missing/nodes.dat" "$work"; do
    case $target in
      /dev/full) expected="No space left on device (write)" ;;
      "$work") expected="Is a directory (open); nothing was written" ;;
      *) expected="No such file or directory (open the directory); no file was made" ;;
    esac
    run -C "$dir" export "$target"
    [[ $status == 3 && $err == "ornavel: could not write $target: $expected" ]] ||
      fail "export $target: $status '$err'"
  done
  # A node file that is a link to a small block device: a change past its
  # end fails at the write, in the system's words. (Where no loop device can
  # be had, said and passed over.)
  if [[ $(id -u) == 0 ]] && command -v losetup >/dev/null; then
    truncate -s 4096 "$work/device-backing"
    local device
    if device=$(losetup -f --show "$work/device-backing" 2>"$work/stderr"); then
      mkdir "$work/on-device" && ln -s "$device" "$work/on-device/dispid.dat"
      run -C "$work/on-device" --force set k "$(head -c 5000 /dev/zero | tr '\0' x)"
      losetup -d "$device"
      [[ $status == 3 && $err == "ornavel: could not write $work/on-device/dispid.dat: No space left on device (write); the file may be partly new" ]] ||
        fail "set past the end of a block device: $status '$err'"
    else
      echo "no loop device here: $(cat "$work/stderr")"
    fi
  fi
  # A table larger than the output's buffer fails at a write, not only at
  # the flush.
  local big="$work/big-export"
  mkdir "$big"
  awk 'BEGIN { for (i = 1; i <= 1000; i++) printf "k%04d=%040d\r\n", i, 0 }' >"$big/dispid.dat"
  run -C "$big" export /dev/full
  [[ $status == 3 && $err == "ornavel: could not write /dev/full: No space left on device (write)" ]] ||
    fail "export of $(wc -c <"$big/dispid.dat") bytes to /dev/full: $status '$err'"
  "${tool[@]}" -C "$big" export >/dev/full 2>"$work/stderr"
  status=$?
  [[ $status == 3 ]] || fail "export of a large table to a full standard output: $status $(cat "$work/stderr")"
  if [[ $(id -u) == 0 ]]; then
    as_other -C "$dir" set k 1
    [[ $status == 3 && $err == "ornavel: could not write $dir/dispid.dat: Permission denied (open); the old file is kept" ]] ||
      fail "set in a file of another user: $status '$err'"
    # No file yet, and a directory the user may not write: the create is
    # what fails, not the open of a file that is not there.
    mkdir "$work/not-writable" && chmod 755 "$work/not-writable"
    as_other -C "$work/not-writable" set k 1
    [[ $status == 3 && $err == "ornavel: could not write $work/not-writable/dispid.dat: Permission denied (create a new file); no file was made" ]] ||
      fail "set in a directory the user may not write: $status '$err'"
  fi
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "the node file was changed"

  # An error from the system layer is a failure (3), never a "no" (1).
  (cd "$work" && TMPDIR="$work/no-such-tmp" "${tool[@]}" demo >/dev/null 2>"$work/stderr")
  status=$?
  [[ $status == 3 && $(cat "$work/stderr") == *"$work/no-such-tmp"* ]] ||
    fail "demo with a missing TMPDIR: $status $(cat "$work/stderr")"
  # Out of memory is said in words. (A sanitizer's shadow memory does not
  # fit under a limit: not in the sanitizer build, whose tests set
  # ASAN_OPTIONS.)
  if [[ -z ${ASAN_OPTIONS:-} ]]; then
    # (Lines ending in LF alone, which only the full load reads.)
    awk 'BEGIN { for (i = 1; i <= 1000000; i++) printf "k%07d=%060d\n", i, 0 }' >"$work/big.dat"
    out=$(ulimit -v 100000; "${tool[@]}" list "$work/big.dat" 2>&1 >/dev/null)
    status=$?
    [[ $status == 3 && $out == "ornavel: out of memory reading $work/big.dat; nothing was changed" ]] ||
      fail "list past its memory: $status '$out'"
  fi

  # Past the file size limit: the write fails, SIGXFSZ does not end the tool.
  out=$(ulimit -f 4; "${tool[@]}" -C "$dir" set big "$(head -c 8000 /dev/zero | tr '\0' x)" 2>&1)
  status=$?
  [[ $status == 3 && $out == "ornavel: could not write $dir/dispid.dat: File too large (write); the old file is kept" ]] ||
    fail "set past the file size limit: $status '$out'"
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "the node file was changed"
  [[ $(ls -A "$dir") == dispid.dat ]] || fail "set past the file size limit left $(ls -A "$dir")"
  # A table that fills the limit exactly is no table past it: written in
  # place (a second name), to 1024 bytes under a limit of 1024.
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  ln "$dir/dispid.dat" "$dir/second"
  out=$(ulimit -f 1; "${tool[@]}" -C "$dir" set k "$(head -c 995 /dev/zero | tr '\0' x)" 2>&1)
  status=$?
  [[ $status == 0 && $(stat -c %s "$dir/dispid.dat") == 1024 ]] ||
    fail "set to exactly the file size limit: $status '$out', $(stat -c %s "$dir/dispid.dat") bytes"
  rm "$dir/second"
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  # Written in place after a refusal, and failing there: both are named.
  if [[ $(id -u) == 0 ]]; then
    local closed="$work/closed"
    mkdir "$closed" && cp "$fixtures/clean.dat" "$closed/dispid.dat" && chmod 666 "$closed/dispid.dat"
    cp "${tool[0]}" "$work/ornavel-copy"
    out=$(ulimit -f 1; setpriv --reuid=65534 --regid=65534 --clear-groups "$work/ornavel-copy" \
      -C "$closed" set k "$(head -c 2000 /dev/zero | tr '\0' x)" 2>&1)
    status=$?
    [[ $status == 3 && $out == "ornavel: could not write $closed/dispid.dat: File too large (reserve room), writing in place after Permission denied (create a new file); the old file is kept" ]] ||
      fail "set past the file size limit, in place: $status '$out'"
    cmp -s "$closed/dispid.dat" "$fixtures/clean.dat" || fail "the node file was changed in place"
  fi
}

# Small files that show one finding each on its line: BYTES|STATUS|FINDING|SUMMARY.
case_check_lines() {
  local loses="a host would lose data loading it" fine="loads without loss"
  local cut="it may have been cut short" no_end="no line end: the last line may have been cut short (Store ends every line with CR LF)"
  local dir="$work/check-lines" bytes status finding summary
  mkdir -p "$dir"
  while IFS='|' read -r bytes status finding summary; do
    printf "$bytes" >"$dir/dispid.dat"
    run -C "$dir" check
    expect "$status" "${finding:+$dir/dispid.dat:$finding
}$dir/dispid.dat: $summary" "check of '$bytes'"
  done <<FINDINGS
x\r\na=1\r\n|1|1: no "=": skipped on load|1 entry; $loses
a=1\r\nb=2\r\nc=3\r\n\032tail|1|4: byte 0x1A ends the input: the 4 bytes after it are ignored|3 entries; $loses
a=1\r\nb=2\r\nc=3\000x\r\n|1|3: a NUL byte: the rest of the line is ignored|3 entries; $loses
k= v\r\n|0|1: note: the spaces beside "=" belong to the identifier "k" and the data " v"|1 entry; $fine
a=1\rb=2\nc=3\r|1|2: $no_end|2 entries; $cut
a=1\r\nb=21|1|2: $no_end|2 entries; $cut
\376\377\000a\000=\0001\000\r\000\n|1|1: UTF-16 text: a host reads it byte by byte, each NUL ending what it reads of a line; the file must be ASCII or UTF-8|0 entries; $loses
FINDINGS
}

# What the commands do with the entries they meet.
case_entries() {
  local dir
  dir=$(fixture entries clean.dat)
  run -C "$dir" set same 1
  run -C "$dir" set alpha 1
  run -C "$dir" find 1
  expect 0 "A" "find: the first in key order of three with the data"
  local parts
  for parts in 'A ""' '"" B'; do
    eval "run -C \"\$dir\" new --parts $parts data"
    [[ $status == 0 && $out =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$ ]] ||
      fail "new --parts $parts makes a GUID identifier, as the library does: $status '$out'"
  done
  printf 'only=here\r\n' >"$work/other.dat"
  run -C "$dir" import "$work/other.dat"
  expect 0 "" "import"
  run -C "$dir" get alpha
  expect 0 "1" "import merges: what the table had stays"
  run -C "$dir" get only
  expect 0 "here" "import merges: the imported entry is there"

  # Control bytes and DEL in identifiers, on a terminal.
  printf 'a\177=1\r\n\001b=2\r\n' >"$dir/dispid.dat"
  on_terminal -C "$dir" list
  [[ $out == $'\\x01b=2\na\\x7f=1' ]] || fail "list on a terminal: $(od -c <<<"$out")"

  run -C "$work/no-such-directory" demo
  [[ $status == 2 && $err == "ornavel: no directory \"$work/no-such-directory\"" ]] ||
    fail "demo -C of a missing directory: $status '$err'"
  if [[ $(id -u) == 0 ]]; then
    mkdir -p "$work/closed/inner"
    chmod 700 "$work/closed"
    as_other -C "$work/closed/inner" list
    [[ $status == 3 ]] || fail "-C below a directory that may not be searched: $status '$err'"
  fi
}

# export writes what Store writes; import merges it back.
case_export_import() {
  local a b
  a=$(fixture export-a clean.dat)
  "${tool[@]}" -C "$a" set cr $'ends in CR\r'
  "${tool[@]}" -C "$a" set controls $'tab\tescape\x1b'
  "${tool[@]}" -C "$a" export >"$work/exported" || fail "export"
  cmp -s "$work/exported" "$a/dispid.dat" || fail "export differs from the file"
  "${tool[@]}" -C "$a" export "$work/exported-file" || fail "export FILE"
  cmp -s "$work/exported-file" "$a/dispid.dat" || fail "export FILE differs from the file"
  # Waiting for a node file typed at a terminal, each reader of standard
  # input says so, and which keys end it (here the terminal gives it
  # nothing but its end).
  local typed reader
  for reader in import 'list -' 'check -'; do
    # shellcheck disable=SC2086 # the reader's words
    typed=$(SHELL=$BASH timeout 20 script -qec "$(printf '%q ' "${tool[@]}" -C "$work/export-a" $reader)" /dev/null </dev/null | tr -d '\r')
    [[ $typed == *"ornavel: reading a node file from the terminal; Ctrl-D ends it"* ]] ||
      fail "$reader on a terminal: '$typed'"
  done
  # A name near the longest the directory takes, over an old file and anew.
  local long
  long="$work/long/$(printf 'e%.0s' {1..254})"
  mkdir "$work/long"
  for _ in new over; do
    run -C "$a" export "$long"
    [[ $status == 0 ]] || fail "export to a name of 254 bytes: $status '$err'"
    cmp -s "$long" "$a/dispid.dat" || fail "export to a name of 254 bytes differs"
  done
  [[ $(ls -A "$work/long" | wc -l) == 1 ]] || fail "export to a long name left $(ls -A "$work/long")"

  b="$work/export-b"
  mkdir "$b"
  "${tool[@]}" -C "$a" export | "${tool[@]}" -C "$b" import - || fail "export | import -"
  cmp -s "$a/dispid.dat" "$b/dispid.dat" || fail "export | import did not reproduce the file"

  b=$(fixture export-merge out-of-order.dat)
  run -C "$b" import "$work/exported-file" --force
  expect 0 "" "import FILE"
  same_bytes "$b/dispid.dat" 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\ncontrols=tab\tescape\033\r\ncr=ends in CR\r\r\n' \
    "import merges"
  run -C "$b" import "$fixtures/lossy.dat"
  [[ $status == 3 && $err == "ornavel: $fixtures/lossy.dat would lose data when loaded (line 2: no \"=\": skipped on load); --force imports it anyway; to see every such line: ornavel check $fixtures/lossy.dat" ]] ||
    fail "import of a lossy file: $status '$err'"
  run -C "$b" import "$work/missing.dat"
  [[ $status == 2 && $err == *"$work/missing.dat"* ]] || fail "import of a missing file: $status '$err'"
  # --replace makes the table FILE's, entries FILE lacks removed: a file in
  # the save's form as it is, another as a load makes it, none made anew.
  local replaced="$work/export-replaced" source
  mkdir "$replaced"
  for source in 'b=2\r\nc=3\r\n' 'c=3\nb=2\n'; do
    printf 'a=1\r\nb=1\r\n' >"$replaced/dispid.dat"
    printf "$source" >"$work/replacing.dat"
    run -C "$replaced" import --replace "$work/replacing.dat"
    expect 0 "" "import --replace of '$source'"
    same_bytes "$replaced/dispid.dat" 'b=2\r\nc=3\r\n' "import --replace of '$source'"
  done
  rm "$replaced/dispid.dat"
  printf 'only=1\r\n' | "${tool[@]}" -C "$replaced" import --replace - || fail "import --replace -"
  same_bytes "$replaced/dispid.dat" 'only=1\r\n' "import --replace - where there was no file"
  run -C "$replaced" import --replace "$fixtures/lossy.dat"
  [[ $status == 3 && $err == *"would lose data when loaded"* ]] || fail "import --replace of a lossy file: $status '$err'"
  same_bytes "$replaced/dispid.dat" 'only=1\r\n' "a refused import --replace"
  # A copy cut short ends in a line without its line end: import refuses it
  # unless forced, and check says so.
  local cut_copy="$work/export-cut"
  mkdir "$cut_copy"
  "${tool[@]}" -C "$a" export | head -c 15 | "${tool[@]}" -C "$cut_copy" import - 2>"$work/stderr"
  status=$?
  [[ $status == 3 && $(cat "$work/stderr") == 'ornavel: standard input may have been cut short (line 2: no line end: the last line may have been cut short (Store ends every line with CR LF)); --force imports it anyway; to see every such line: ornavel check -' &&
     ! -e $cut_copy/dispid.dat ]] || fail "import of a cut copy: $status '$(cat "$work/stderr")'"
  "${tool[@]}" -C "$a" export | head -c 15 | "${tool[@]}" -C "$cut_copy" import --force - ||
    fail "import --force of a cut copy"
  same_bytes "$cut_copy/dispid.dat" 'A=1\r\nS1-OUT=Fee\r\n' "import --force of a cut copy"

  # What is not a regular file is written straight through: no file takes
  # its place.
  "${tool[@]}" -C "$a" export /dev/null || fail "export /dev/null: $?"
  "${tool[@]}" -C "$a" export /dev/stdout >"$work/through-file" || fail "export /dev/stdout > FILE: $?"
  cmp -s "$work/through-file" "$a/dispid.dat" || fail "export /dev/stdout > FILE differs"
  "${tool[@]}" -C "$a" export /dev/stdout | cat >"$work/through-pipe"
  [[ ${PIPESTATUS[0]} == 0 ]] || fail "export /dev/stdout | cat: ${PIPESTATUS[0]}"
  cmp -s "$work/through-pipe" "$a/dispid.dat" || fail "export /dev/stdout | cat differs"
  mkfifo "$work/fifo"
  cat "$work/fifo" >"$work/through-fifo" &
  timeout 60 "${tool[@]}" -C "$a" export "$work/fifo" || fail "export FIFO: $?"
  wait
  cmp -s "$work/through-fifo" "$a/dispid.dat" || fail "export FIFO differs"
  [[ -p $work/fifo ]] || fail "export replaced the FIFO"
}

# list: raw to a pipe, escaped on a terminal, NUL-ended, or JSON.
# Messages and check name what they found without letting its bytes reach
# the terminal raw: an escape sequence or a line break in an identifier.
case_raw_bytes() {
  local dir="$work/raw"
  mkdir "$dir"
  printf 'k\033]0;title\007=1\r\nk\033]0;title\007=2\r\n' >"$dir/dispid.dat"
  run -C "$dir" check
  [[ $status == 1 && $out == *'identifier "k\x1b]0;title\x07" again'* && $out != *$'\033'* ]] ||
    fail "check of an identifier with an escape: $(od -c <<<"$out" | head -5)"
  run -C "$dir" get $'a\nb\033[31m'
  [[ $status == 1 && $err == 'ornavel: no entry "a\nb\x1b[31m"' ]] || fail "a message with raw bytes: '$err'"
  mkdir "$work/raw"$'\n'"dir"
  printf 'no equals sign\r\n' >"$work/raw"$'\n'"dir/dispid.dat"
  run -C "$work/raw"$'\n'"dir" set k v
  [[ $status == 3 && $(wc -l <<<"$err") == 1 && $err == *'raw\ndir/dispid.dat would lose data'* ]] ||
    fail "a path with a line break: '$err'"
}

case_list_forms() {
  local dir
  dir="$work/forms"
  mkdir "$dir"
  printf 'a=1\r\nc=tab\there\033[31m\r\r\nu=\303\251\377\r\nw=C:\\temp\001\r\n' >"$dir/dispid.dat"
  run -C "$dir" list
  [[ $out == $'a=1\nc=tab\there\033[31m\r\nu=\303\251\377\nw=C:\\temp\001' ]] ||
    fail "list to a pipe: $(od -c <<<"$out")"
  # On a terminal: control bytes, a backslash and bytes of no valid UTF-8
  # escaped, so that "C:\temp\x01" and a real 0x01 do not look alike.
  on_terminal -C "$dir" list
  [[ $out == $'a=1\nc=tab\\there\\x1b[31m\\r\nu=\303\251\\xff\nw=C:\\\\temp\\x01' ]] ||
    fail "list on a terminal: $(od -c <<<"$out")"
  on_terminal -C "$dir" get c
  [[ $out == 'tab\there\x1b[31m\r' ]] || fail "get on a terminal: $(od -c <<<"$out")"
  run -C "$dir" get c
  [[ $out == $'tab\there\033[31m\r' ]] || fail "get to a pipe: $(od -c <<<"$out")"
  on_terminal -C "$dir" find $'C:\\temp\001'
  [[ $out == w ]] || fail "find on a terminal: $(od -c <<<"$out")"
  on_terminal -C "$dir" get u
  [[ $out == $'\303\251\\xff' ]] || fail "valid UTF-8 on a terminal: $(od -c <<<"$out")"
  local odd="$work/forms"$'\033'"[1m.dat"
  cp "$dir/dispid.dat" "$odd"
  run check "$odd"
  [[ $out == *'forms\x1b[1m.dat: 4 entries'* && $out != *$'\033'* ]] ||
    fail "check of a path with a control byte: $(od -c <<<"$out" | head -3)"
  "${tool[@]}" -C "$dir" list -z >"$work/nul"
  same_bytes "$work/nul" 'a=1\000c=tab\there\033[31m\r\000u=\303\251\377\000w=C:\\temp\001\000' "list -z"
  out=$(SHELL=$BASH script -qec "$(printf '%q ' "${tool[@]}" -C "$dir" list -z)" /dev/null | tr -d '\r')
  [[ $out == *'\x1b[31m'* && $out != *$'\033'* ]] || fail "list -z on a terminal: $(od -c <<<"$out" | head -3)"
  # JSON: UTF-8 as it is, a backslash doubled and a byte of no UTF-8 as
  # \xHH, so that identifiers that differ in such bytes keep keys of their own.
  printf 'a=1\r\nc=tab\there\033[31m\r\r\nk\376=2\r\nk\377=3\r\nu=\303\251\377\r\nw=C:\\temp\r\n' \
    >"$dir/dispid.dat"
  run -C "$dir" list --json
  expect 0 $'{\n  "a": "1",\n  "c": "tab\\there\\u001b[31m\\r",\n  "k\\\\xfe": "2",\n  "k\\\\xff": "3",\n  "u": "\303\251\\\\xff",\n  "w": "C:\\\\\\\\temp"\n}' \
    "list --json"
  printf '' >"$dir/dispid.dat"
  run -C "$dir" list --json
  expect 0 "{}" "list --json of an empty table"
  bad "excludes" -C "$dir" list -z --json
}

# Long work shows on a terminal how far it has come, and only there: a
# producer that pauses past the quiet second halfway through its lines.
case_progress() {
  local dir="$work/progress" i
  mkdir -p "$dir"
  for i in $(seq 40000); do printf 'k%06d=v\r\n' "$i"; done >"$work/lines"
  cat >"$work/slow" <<SLOW
{ head -n 20000 "$work/lines"; sleep 1.3; tail -n +20001 "$work/lines"; } | \$@
SLOW
  local terminal
  terminal=$(TERM=xterm SHELL=$BASH script -qec "$(printf '%q ' bash "$work/slow" "${tool[@]}" -C "$dir" import -)" /dev/null)
  [[ $terminal == *"ornavel: reading standard input: "*" lines"* ]] ||
    fail "no progress on a terminal: $(od -c <<<"$terminal" | head -5)"
  [[ $("${tool[@]}" -C "$dir" get k040000) == v ]] || fail "the import under progress"
  [[ $terminal == *$'\e[K'* ]] || fail "the progress line is not cleared: $(od -c <<<"$terminal" | tail -3)"
  # A dumb terminal takes no escape sequence: the line is overwritten with spaces.
  terminal=$(TERM=dumb SHELL=$BASH script -qec "$(printf '%q ' bash "$work/slow" "${tool[@]}" -C "$dir" import -)" /dev/null)
  [[ $terminal == *" lines"$'\r'*"   "$'\r'* && $terminal != *$'\e'* ]] ||
    fail "progress on a dumb terminal: $(od -c <<<"$terminal" | tail -5)"
  terminal=$(SHELL=$BASH script -qec "$(printf '%q ' bash "$work/slow" "${tool[@]}" --quiet -C "$dir" import -)" /dev/null)
  [[ $terminal != *lines* ]] || fail "--quiet showed progress: $terminal"
  bash "$work/slow" "${tool[@]}" -C "$dir" import - 2>"$work/stderr"
  [[ $? == 0 && ! -s $work/stderr ]] || fail "progress into a file: $(cat "$work/stderr")"
  # Progress follows standard error alone: shown where only standard output
  # goes elsewhere, and never written into a file standard error goes to.
  terminal=$(TERM=xterm SHELL=$BASH script -qec "$(printf '%q ' bash "$work/slow" "${tool[@]}" list -) >/dev/null" /dev/null)
  [[ $terminal == *"ornavel: reading standard input: "*" lines"* ]] ||
    fail "no progress with standard output elsewhere: $(od -c <<<"$terminal" | head -5)"
  local fifo_dir="$work/progress-fifo"
  mkdir "$fifo_dir" && mkfifo "$fifo_dir/dispid.dat"
  { head -n 20000 "$work/lines"; sleep 1.3; tail -n +20001 "$work/lines"; } >"$fifo_dir/dispid.dat" &
  terminal=$(TERM=xterm SHELL=$BASH script -qec "$(printf '%q ' "${tool[@]}" -C "$fifo_dir" get k040000) 2>$(printf '%q' "$work/get-stderr")" /dev/null)
  wait
  [[ ${terminal//$'\r'/} == v* && ! -s $work/get-stderr ]] ||
    fail "get with standard error in a file: '$terminal' $(od -c "$work/get-stderr" | head -3)"
  # A file in the save's form is changed, and copied, in one pass: that
  # shows its progress too (the pass held up at its second block).
  seq -f 'k%06g=vvvvvvvvvvvvvvv' 100000 | sed 's/$/\r/' >"$dir/dispid.dat"
  local args second_read env
  for args in "set k 1" "remove k000001" "export $work/progress-copy.dat"; do
    # shellcheck disable=SC2086
    record_calls "$work/calls" -C "$dir" $args
    second_read=$(call_numbers "$work/calls" read | sed -n 2p)
    env=(env LD_PRELOAD="$ORNAVEL_IO_FAULTS" IO_FAULTS_PAUSE="$second_read:run:sleep 1.3")
    [[ -n ${ASAN_OPTIONS:-} ]] && env+=(ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0")
    # shellcheck disable=SC2086
    terminal=$(TERM=xterm SHELL=$BASH script -qec "$(printf '%q ' "${env[@]}" "${tool[@]}" -C "$dir" $args)" /dev/null)
    [[ $terminal == *"ornavel: reading $dir/dispid.dat: "*" lines"* ]] ||
      fail "no progress of a one-pass $args: $(od -c <<<"$terminal" | head -5)"
  done
  [[ $(wc -l <"$work/progress-copy.dat") == 100000 ]] || fail "the copy under progress"
}

case_help() {
  run --version
  expect 0 "ornavel $version" "--version"
  for command in "" list get find set remove new slot check diff edit demo; do
    # shellcheck disable=SC2086
    run $command --help
    [[ $status == 0 && $out == *Usage:* ]] || fail "'$command --help': $status"
    [[ $out == *'"--" ends the options'* ]] || fail "'$command --help' does not explain --"
    if [[ $command == slot ]]; then  # it looks at no file
      [[ $out != *"  -C DIR"* ]] || fail "'slot --help' shows -C"
    else
      [[ $out == *"  -C DIR"* ]] || fail "'$command --help' does not show -C"
    fi
  done
  run demo --help
  [[ $out == *"-C DIR"*"(default: a new directory)"* ]] || fail "demo --help on -C: $out"
  run remove --help
  [[ $out == *"(exit 1 if one has none)"* ]] || fail "remove --help does not say when it exits 1"
}

# The manual page renders without a warning and names every command and option
# that the help shows, with the version.
case_man_page() {
  local page
  page=$(MANWIDTH=80 man --warnings -l "$ORNAVEL_MAN_PAGE" 2>"$work/stderr")
  [[ $? == 0 && ! -s "$work/stderr" ]] || fail "man -l: $(cat "$work/stderr")"
  [[ $page == *"EXIT STATUS"* && $page == *"ornavel $version"* ]] || fail "the page lacks its parts"
  run --help
  local command word
  for command in $(sed -n '/^Subcommands:/,$s/^  \([a-z]*\) .*/\1/p' <<<"$out"); do
    grep -Eq "^       $command( |$)" <<<"$page" || fail "the page does not describe $command"
    run "$command" --help
    for word in $(grep -o -- '--*[a-z][a-z-]*' <<<"$out" | sort -u); do
      [[ $word == --help || $page == *"$word"* ]] || fail "the page does not name $command's $word"
    done
  done
}

# complete WORDS...: what the completion offers for the last word, and in
# $completion_options the options it asks of readline (compopt stands in
# for the builtin, which works only while bash completes).
complete_words() {
  # shellcheck disable=SC1090
  COMPREPLY=()
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  completion_options=""
  compopt() { completion_options+="$*"; }
  source "$ORNAVEL_COMPLETION"
  _ornavel
  unset -f compopt
  echo "${COMPREPLY[*]}"
}

case_completion() {
  [[ $(complete_words ornavel "") == "list get find set remove new slot check diff export import edit demo help" ]] ||
    fail "commands: $(complete_words ornavel "")"
  [[ $(complete_words ornavel -C /tmp re) == "remove" ]] || fail "a command after -C DIR"
  [[ $(complete_words ornavel list -) == "-C --help --no-wait --quiet -q -z --null --json" ]] ||
    fail "list's options: $(complete_words ornavel list -)"
  [[ $(complete_words ornavel new --) == "--help --no-wait --quiet --parts --force" ]] ||
    fail "new's options: $(complete_words ornavel new --)"
  [[ $(complete_words ornavel set --) == "--help --no-wait --quiet --force" ]] ||
    fail "set's options: $(complete_words ornavel set --)"
  [[ $(complete_words ornavel --) == "--help --version --force --no-wait --quiet" ]] ||
    fail "the options before a command: $(complete_words ornavel --)"
  [[ $(complete_words ornavel slot -) == "--help" ]] || fail "slot's options"
  [[ $(complete_words ornavel diff --) == "--help --no-wait --quiet --json --bytes" ]] ||
    fail "diff's options: $(complete_words ornavel diff --)"
  [[ $(complete_words ornavel import --re) == "--replace" ]] || fail "import --replace"
  [[ $(complete_words ornavel help c) == "check" ]] || fail "help's command: $(complete_words ornavel help c)"
  [[ $(complete_words ornavel -q) == "-q" ]] || fail "-q: $(complete_words ornavel -q)"
  mkdir "$work/completed"
  # Names that readline ends in "/" for a directory, and in no space.
  complete_words ornavel -C "$work/comp" >/dev/null
  [[ $(complete_words ornavel -C "$work/comp") == "$work/completed" && $completion_options == *"-o filenames"* ]] ||
    fail "a directory after -C: '$completion_options'"
  local verb
  for verb in export import list check diff; do
    complete_words ornavel "$verb" "$work/comp" >/dev/null
    [[ $completion_options == *"-o filenames"* ]] || fail "$verb FILE: '$completion_options'"
  done
}

# The Windows build under an emulator: a few commands, the same bytes.
case_windows() {
  local dir
  dir=$(fixture windows clean.dat)
  run -C "$dir" set k 'v = w'
  expect 0 "" "set"
  same_bytes "$dir/dispid.dat" 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\nk=v = w\r\n' "set"
  run -C "$dir" list
  # The console's text mode ends each printed line with CR LF.
  [[ $status == 0 && ${out//$'\r'/} == $'A=1\nS1-OUT=Feed\nb=x=y\nk=v = w' ]] ||
    fail "list: $status $(od -c <<<"$out")"
  run -C "$dir" check
  [[ $status == 0 && ${out//$'\r'/} == "$dir\\dispid.dat: 4 entries; loads without loss" ]] ||
    fail "check: $status '$out'"
  # Hosts on Windows write the ANSI code page, and the check says so.
  run -C "$(fixture windows-utf16 utf16.dat)" check
  [[ $status == 1 && ${out//$'\r'/} == *"UTF-16 text: "*"; the file must be in the system's ANSI code page"$'\n'* ]] ||
    fail "check of UTF-16 text: $status '$out'"
  "${tool[@]}" -C "$dir" export >"$work/exported" || fail "export"
  cmp -s "$work/exported" "$dir/dispid.dat" || fail "export differs: $(od -c "$work/exported")"
  run -C "$dir" get missing
  [[ $status == 1 ]] || fail "get of a missing identifier: $status"
  # A dispid.dat that is a directory is said to be one.
  mkdir -p "$work/windows-directory/dispid.dat"
  run -C "$work/windows-directory" list
  [[ $status == 3 && ${err//$'\r'/} == *"directory (open)" ]] ||
    fail "list where dispid.dat is a directory: $status '$err'"
  # The root of a drive, named with its letter or as the current drive's,
  # holds the file itself: the path gets no second separator, which would
  # name a server. A drive of the Wine prefix's own stands for one.
  local drive="$work/drive" letter="$WINEPREFIX/dosdevices/y:"
  mkdir "$drive" && ln -sfn "$drive" "$letter"
  run -C 'Y:\' set k v
  [[ $status == 0 && -f $drive/dispid.dat ]] || fail "set in the root Y:\\: $status '$err'"
  run -C 'Y:\' check
  [[ $status == 0 && ${out//$'\r'/} == 'Y:\dispid.dat: 1 entry; loads without loss' ]] ||
    fail "check in the root Y:\\: $status '$out'"
  cd "$drive" || fail "cd $drive"
  run -C '\' list
  cd - >/dev/null || fail "cd back"
  [[ $status == 0 && ${out//$'\r'/} == 'k=v' ]] || fail "list in the root \\: $status '$out' '$err'"
  rm -f "$letter"
  # A name near the longest a directory takes: the new file's does not grow
  # past it.
  local long
  long="$work/long-windows/$(printf 'e%.0s' {1..250})"
  mkdir "$work/long-windows"
  run -C "$dir" export "$long"
  [[ $status == 0 ]] && cmp -s "$long" "$dir/dispid.dat" || fail "export to a long name: $status '$err'"
  [[ $(ls -A "$work/long-windows" | wc -l) == 1 ]] || fail "export to a long name left $(ls -A "$work/long-windows")"
  # An error of the system's, not the tool's own: no temporary directory
  # for demo (TMP and TEMP naming none; cmd sets them, as Wine takes its own
  # otherwise) is a failure, exit 3.
  local windows_tool="Z:${tool[-1]//\//\\}"
  "${tool[@]:0:${#tool[@]}-1}" cmd /c "set TMP=Z:\\no\\such&& set TEMP=Z:\\no\\such&& $windows_tool demo" \
    >/dev/null 2>"$work/stderr"
  status=$?
  [[ $status == 3 && $(cat "$work/stderr") == "ornavel: "* ]] ||
    fail "demo without a temporary directory: $status '$(cat "$work/stderr")'"
  # A path in a message keeps its separators as Windows shows them.
  run -C 'Z:\no\such\dir' list
  [[ $status == 2 && ${err//$'\r'/} == 'ornavel: no directory "Z:\no\such\dir"' ]] ||
    fail "list in a missing directory: $status '$err'"
  # A device is written straight through, not replaced.
  run -C "$dir" export NUL
  [[ $status == 0 ]] || fail "export NUL: $status '$err'"

  # Text is taken as typed, in the code page, and refused where the code
  # page cannot carry it; list --json shows the code page's characters.
  local before
  before=$(od -c "$dir/dispid.dat")
  # U+1F600 as UTF-8 bytes: bash's \U escape depends on its own locale.
  local emoji=$'\xf0\x9f\x98\x80'
  run -C "$dir" set "k$emoji" v
  [[ $status == 2 && $err == "ornavel: argument 4 holds characters that code page "*" cannot carry"* ]] ||
    fail "set of text outside the code page: $status '$err'"
  run -C "$dir" set k "v$emoji"
  [[ $status == 2 && $err == *"argument 5 holds"* ]] || fail "data outside the code page: $status '$err'"
  # A directory is a path, not node file text.
  run -C "$work/$emoji" list
  [[ $status == 2 && ${err//$'\r'/} == *"argument 2 holds"*"identifiers, data and paths in that code page" ]] ||
    fail "a directory outside the code page: $status '$err'"
  [[ $(od -c "$dir/dispid.dat") == "$before" ]] || fail "text outside the code page changed the file"
  run -C "$dir" set 'ké' 'vé'
  expect 0 "" "set of text in the code page"
  run -C "$dir" list --json
  [[ $status == 0 && $out == *'"ké": "vé"'* ]] || fail "list --json of code page text: $out"
  # Characters that the system would take to a look-alike ("best fit") are
  # refused too: ā is no a, ∞ no 8.
  before=$(od -c "$dir/dispid.dat")
  run -C "$dir" set $'\xc4\x81' v
  [[ $status == 2 && $err == *"argument 4 holds"* ]] || fail "set of ā: $status '$err'"
  run -C "$dir" set k $'\xe2\x88\x9e'
  [[ $status == 2 && $err == *"argument 5 holds"* ]] || fail "set of ∞: $status '$err'"
  [[ $(od -c "$dir/dispid.dat") == "$before" ]] || fail "a look-alike changed the file"

  # A device name is the device whatever follows its first dot: nothing is
  # written.
  local device
  for device in NUL.txt NUL.a.b nul.x.y; do
    (cd "$work" && "${tool[@]}" -C "$dir" export "$device") || fail "export $device: $?"
    [[ ! -e $work/$device ]] || fail "export $device made a file"
  done

  # A host that holds the file open for writing does not keep list from
  # reading it; one that holds it open so past the wait for a rename has
  # it written in place, cut to its new size.
  start_holder --write "$dir/dispid.dat" || return
  run -C "$dir" list
  [[ $status == 0 && ${out//$'\r'/} == *"k=v = w"* ]] || fail "list of a file held for writing: $status '$err'"
  release_holder
  run -C "$dir" set long "$(printf 'x%.0s' {1..2000})"
  start_holder --read "$dir/dispid.dat" || return
  run -C "$dir" remove long
  [[ $status == 0 ]] || fail "remove while the file is held: $status '$err'"
  release_holder
  grep -q long "$dir/dispid.dat" && fail "the long entry stayed: $(wc -c <"$dir/dispid.dat") bytes"
  [[ $(tail -c 2 "$dir/dispid.dat" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "an old tail stayed"

  # A directory beyond MAX_PATH: its file is found, locked and changed.
  local deep="$work"
  while ((${#deep} < 300)); do deep+="/$(printf 'd%.0s' {1..60})"; done
  mkdir -p "$deep" && cp "$fixtures/clean.dat" "$deep/dispid.dat"
  run -C "$deep" set k deep
  [[ $status == 0 ]] || fail "set in a directory beyond MAX_PATH: $status '$err'"
  grep -q $'^k=deep\r$' "$deep/dispid.dat" || fail "the change beyond MAX_PATH"

  # The editor is a command line, the copy quoted: one that changes nothing
  # leaves the file as it was.
  EDITOR='cmd /c rem' run -C "$dir" edit
  [[ $status == 0 && ${err//$'\r'/} == "ornavel: no change; $dir\\dispid.dat is as it was" ]] ||
    fail "edit with an editor that changes nothing: $status '$err'"

  # A reader of standard output that leaves ends the tool quietly (more
  # than a pipe holds is written, so that the reader is gone by then).
  local many="$work/windows-many"
  mkdir "$many"
  seq -f 'k%06g=v' 100000 | sed 's/$/\r/' >"$many/dispid.dat"
  "${tool[@]}" -C "$many" list 2>"$work/stderr" | true
  status=${PIPESTATUS[0]}
  [[ $status == 3 && ! -s $work/stderr ]] ||
    fail "list to a reader that left: $status '$(cat "$work/stderr")'"
}

# The fault library preloaded into the tool (Linux): records its calls, or
# pauses it before one to act as another program or a user would. Under
# AddressSanitizer, its runtime is not the first library, and may not be.
preloaded() {  # preloaded ENV... -- COMMAND...
  local env=(LD_PRELOAD="$ORNAVEL_IO_FAULTS")
  [[ -n ${ASAN_OPTIONS:-} ]] && env+=(ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0")
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  env "${env[@]}" "$@"
}

# record_calls FILE ARGS...: the calls of a run of the tool, one a line
# (N, the call, the descriptor, the path; separated by tabs).
record_calls() {
  local file=$1
  shift
  preloaded IO_FAULTS_RECORD="$file" -- "${tool[@]}" "$@" >/dev/null 2>&1
}

# call_number FILE CALL [NAME]: the number of the first call of a kind in
# FILE, on a path that ends in NAME where it is given.
call_number() {
  awk -F '\t' -v call="$2" -v name="${3:-}" \
    '$2 == call && (name == "" || substr($4, length($4) - length(name) + 1) == name) { print $1; exit }' "$1"
}

# call_numbers FILE CALL [NAME]: the numbers of every call of a kind in
# FILE, one a line, on a path that ends in NAME where it is given.
call_numbers() {
  awk -F '\t' -v call="$2" -v name="${3:-}" \
    '$2 == call && (name == "" || substr($4, length($4) - length(name) + 1) == name) { print $1 }' "$1"
}

# run_paused N ACTION ARGS...: run, with ACTION (run:COMMAND, kill:SIGNAL)
# just before call N.
run_paused() {
  local n=$1 action=$2
  shift 2
  out=$(preloaded IO_FAULTS_PAUSE="$n:$action" -- "${tool[@]}" "$@" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
}

# A change saves only the file it read: where a host saves while the change
# reads, the change is refused and the host's file stays.
case_paused() {
  local dir
  dir=$(fixture paused clean.dat)
  record_calls "$work/calls" -C "$dir" set k v
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  local read
  read=$(call_number "$work/calls" read)
  [[ -n $read ]] || { fail "no read among the calls: $(cat "$work/calls")"; return; }
  run_paused "$read" "run:printf 'host=1\\r\\n' >'$dir/host' && mv '$dir/host' '$dir/dispid.dat'" \
    -C "$dir" set k v
  [[ $status == 3 && $err == "ornavel: $dir/dispid.dat changed since it was read (another program saved it); nothing was written: run again" ]] ||
    fail "set while a host saves: $status '$err'"
  same_bytes "$dir/dispid.dat" 'host=1\r\n' "the host's save"
  # The same where the file is not in the save's form and the change takes
  # the full load: a host's save between the read and the save is kept.
  printf 'b=2\nA=1\n' >"$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" set k v
  printf 'b=2\nA=1\n' >"$dir/dispid.dat"
  local learn
  learn=$(call_numbers "$work/calls" open "$dir/" | tail -n 1)
  run_paused "$learn" "run:printf 'host=1\\r\\n' >'$dir/host' && mv '$dir/host' '$dir/dispid.dat'" \
    -C "$dir" set k v
  [[ $status == 3 && $err == "ornavel: $dir/dispid.dat changed since it was read (another program saved it); nothing was written: run again" ]] ||
    fail "set by the full load while a host saves: $status '$err'"
  same_bytes "$dir/dispid.dat" 'host=1\r\n' "the host's save, at a set by the full load"

  # A read that ends before the file's size is no end of the file: the one
  # pass gives up and the full load reads it again, whole; the full load
  # cut so fails and changes nothing. Never is the change saved over what
  # was not read.
  local form shortened
  for form in 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\n' 'b=x=y\nA=1\nS1-OUT=Feed\n'; do
    printf "$form" >"$dir/dispid.dat"
    record_calls "$work/calls" -C "$dir" set m v
    printf "$form" >"$dir/dispid.dat"
    shortened=$(call_number "$work/calls" read)
    out=$(preloaded IO_FAULTS_SHORT="$shortened" -- "${tool[@]}" -C "$dir" set m v 2>&1)
    status=$?
    if [[ $status == 0 ]]; then
      same_bytes "$dir/dispid.dat" 'A=1\r\nS1-OUT=Feed\r\nb=x=y\r\nm=v\r\n' "set whose read ends early ($form)"
    else
      [[ $status == 3 && $out == "ornavel: cannot read $dir/dispid.dat: Input/output error (read)" ]] ||
        fail "set whose read ends early ($form): $status '$out'"
      same_bytes "$dir/dispid.dat" "$form" "a set whose read ended early"
    fi
  done

  # list reads a file in the form twice, the second time to print it: one
  # that changed between the two is printed from a load, as it is then,
  # whether it was written in place (the same size, lines in another order)
  # or another was saved over it (in the form no further than its first
  # line).
  local opens
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" list
  opens=$(call_numbers "$work/calls" open "$dir/dispid.dat" | tail -n 1)
  local host
  for host in "printf 'b=x=y\\r\\nS1-OUT=Feed\\r\\nA=1\\r\\n' 1<>'$dir/dispid.dat'" \
              "printf 'x=1\\r\\ny=2\\n' >'$dir/host' && mv '$dir/host' '$dir/dispid.dat'"; do
    cp "$fixtures/clean.dat" "$dir/dispid.dat"
    run_paused "$opens" "run:$host" -C "$dir" list
    case $host in
      printf\ \'b*) expect 0 $'A=1\nS1-OUT=Feed\nb=x=y' "list of a file rewritten in place between its passes" ;;
      *) expect 0 $'x=1\ny=2' "list of a file saved over between its passes" ;;
    esac
  done
  # One that changes while it is printed fails, having printed every line
  # it printed whole before the message.
  seq -f 'k%06g=vvvvvvvvvvvvvvv' 100000 | sed 's/$/\r/' >"$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" list
  local last_block
  last_block=$(call_numbers "$work/calls" read | tail -n 2 | head -n 1)
  out=$(preloaded IO_FAULTS_PAUSE="$last_block:run:printf 'a100000=vvvvvvvvvvvvvvv\\r\\n' | dd of='$dir/dispid.dat' bs=1 seek=$((99999 * 25)) conv=notrunc status=none" -- \
    "${tool[@]}" -C "$dir" list 2>"$work/stderr" >"$work/listed"; echo $?)
  err=$(cat "$work/stderr")
  [[ $out == 3 && $err == "ornavel: $dir/dispid.dat changed while it was read (another program saved it): run again" ]] ||
    fail "list of a file changed while it is printed: $out '$err'"
  [[ $(wc -l <"$work/listed") == 99999 && $(tail -c 1 "$work/listed" | od -An -c | tr -d ' ') == '\n' &&
     $(tail -n 1 "$work/listed") == "k099999=vvvvvvvvvvvvvvv" ]] ||
    fail "list printed before its message: $(wc -l <"$work/listed") lines, the last '$(tail -c 30 "$work/listed")'"

  # A read that fails while list or export prints the file is said to be
  # one, in the system's words, not taken for another program's save.
  seq -f 'k%06g=vvvvvv' 100000 | sed 's/$/\r/' >"$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" export
  local printing_read
  printing_read=$(call_numbers "$work/calls" read | tail -n 2 | head -n 1)
  out=$(preloaded IO_FAULTS_FAIL="$printing_read:5" -- "${tool[@]}" -C "$dir" export 2>&1 >/dev/null)
  status=$?
  [[ $status == 3 && $out == "ornavel: cannot read $dir/dispid.dat: Input/output error (read)" ]] ||
    fail "export - whose read fails while it prints: $status '$out'"

  # export FILE copies a file in the form as it reads it: a read that fails
  # midway, where a block ends at a line's end, is no end of the file, and a
  # same-size rewrite in place during the copy is seen by its time; either
  # way the copy is made again from a load, whole.
  seq -f 'k%06g=vvvvvv' 100000 | sed 's/$/\r/' >"$dir/dispid.dat"
  seq -f 'k%06g=wwwwww' 100000 | sed 's/$/\r/' >"$work/rewritten.dat"
  cp "$dir/dispid.dat" "$work/read.dat"
  record_calls "$work/calls" -C "$dir" export "$work/exported.dat"
  local second_read
  second_read=$(call_numbers "$work/calls" read | sed -n 2p)
  rm -f "$work/exported.dat"
  out=$(preloaded IO_FAULTS_FAIL="$second_read:5" -- "${tool[@]}" -C "$dir" export "$work/exported.dat" 2>&1)
  status=$?
  [[ ($status == 0 && $(cmp "$work/exported.dat" "$work/read.dat" 2>&1) == "") || $status == 3 ]] ||
    fail "export FILE whose read fails midway: $status '$out', $(wc -l <"$work/exported.dat") lines exported"
  rm -f "$work/exported.dat"
  run_paused "$second_read" "run:dd if='$work/rewritten.dat' of='$dir/dispid.dat' conv=notrunc status=none" \
    -C "$dir" export "$work/exported.dat"
  [[ $status == 0 ]] && cmp -s "$work/exported.dat" "$work/rewritten.dat" ||
    fail "export FILE of a file rewritten in place during the copy: $status '$err', $(grep -c v "$work/exported.dat") old lines"

  # Just before the exchange, after the last look: another program's second
  # name of the file, or its rewrite in place of the same size within the
  # same second as the time read, is the file changed; and where the
  # exchange cannot then be undone, the words say where each content is.
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" set k v
  local exchange
  exchange=$(call_number "$work/calls" rename)
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  run_paused "$exchange" "run:ln '$dir/dispid.dat' '$dir/second'" -C "$dir" set k v
  [[ $status == 3 && $err == *"changed since it was read"* &&
     $(stat -c %i "$dir/dispid.dat") == $(stat -c %i "$dir/second") ]] ||
    fail "set while another program links the file: $status '$err'"
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "a set refused at a second name changed the file"
  rm "$dir/second"
  printf 'A=2\r\nS1-OUT=Feed\r\nb=x=y\r\n' >"$work/same-size.dat"
  cat >"$work/rewrite.sh" <<REWRITE
t=\$(stat -c %.9Y '$dir/dispid.dat')
dd if='$work/same-size.dat' of='$dir/dispid.dat' conv=notrunc status=none
touch -m -d "@\$(echo "\$t" | awk -F. '{ printf "%s.%09d", \$1, (\$2 + 1) % 1000000000 }')" '$dir/dispid.dat'
REWRITE
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  run_paused "$exchange" "run:sh '$work/rewrite.sh'" -C "$dir" set k v
  [[ $status == 3 && $err == *"changed since it was read"* ]] ||
    fail "set while another program rewrites the file in the same second: $status '$err'"
  same_bytes "$dir/dispid.dat" 'A=2\r\nS1-OUT=Feed\r\nb=x=y\r\n' "the rewrite in the same second"
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  out=$(preloaded IO_FAULTS_PAUSE="$exchange:run:sh '$work/rewrite.sh'" IO_FAULTS_FAIL=$((exchange + 2)):5 -- \
    "${tool[@]}" -C "$dir" set k v 2>&1)
  status=$?
  local beside
  beside=$(cd "$dir" && ls -A | grep '^\.dispid\.dat\.')
  [[ $status == 3 && $out == "ornavel: could not write $dir/dispid.dat: Input/output error (rename); $dir/dispid.dat holds the new content; $dir/$beside is left beside it, holding what $dir/dispid.dat held before" ]] ||
    fail "an exchange that cannot be undone: $status '$out'"
  same_bytes "$dir/$beside" 'A=2\r\nS1-OUT=Feed\r\nb=x=y\r\n' "what the exchange set beside"
  rm -f "$dir/$beside"

  # Written in place (the file has a second name) on a file system without
  # room reserved within the file's end: a reserve that grew the file, then
  # failed, is the save's own change, undone; the old bytes stay exactly.
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  ln "$dir/dispid.dat" "$dir/second"
  out=$(preloaded IO_FAULTS_RESERVE=28 -- "${tool[@]}" -C "$dir" set k "$(head -c 3000 /dev/zero | tr '\0' x)" 2>&1)
  status=$?
  [[ $status == 3 && $out == "ornavel: could not write $dir/dispid.dat: No space left on device (reserve room); the old file is kept" ]] ||
    fail "set where the reserve grows the file, then fails: $status '$out'"
  cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" || fail "a failed reserve left $(wc -c <"$dir/dispid.dat") bytes"
  rm "$dir/second"

  # So does import --replace, which reads no table of the file it replaces:
  # a host's save after the lock is taken, before the save learns the file
  # or while it copies, is kept.
  printf 'new=1\r\n' >"$work/replacing.dat"
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  record_calls "$work/calls" -C "$dir" import --replace "$work/replacing.dat"
  local at
  for at in "$(call_number "$work/calls" open "$dir/")" "$(call_number "$work/calls" read)"; do
    cp "$fixtures/clean.dat" "$dir/dispid.dat"
    run_paused "$at" "run:printf 'host=1\\r\\n' >'$dir/host' && mv '$dir/host' '$dir/dispid.dat'" \
      -C "$dir" import --replace "$work/replacing.dat"
    [[ $status == 3 && $err == "ornavel: $dir/dispid.dat changed since it was read (another program saved it); nothing was written: run again" ]] ||
      fail "import --replace while a host saves at call $at: $status '$err'"
    same_bytes "$dir/dispid.dat" 'host=1\r\n' "the host's save, at call $at of an import --replace"
  done

  # A write to standard output or standard error that a signal interrupts
  # (EINTR) goes on: nothing is lost, and the run is not a failure.
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  local fd number
  for fd in 1 2; do
    local args=(-C "$dir" list)
    [[ $fd == 2 ]] && args=(-C "$dir" get missing)
    record_calls "$work/calls" "${args[@]}"
    number=$(awk -F '\t' -v fd="$fd" '$2 == "write" && $3 == fd { print $1; exit }' "$work/calls")
    [[ -n $number ]] || { fail "no write to descriptor $fd: $(cat "$work/calls")"; continue; }
    out=$(preloaded IO_FAULTS_FAIL="$number:4" -- "${tool[@]}" "${args[@]}" 2>"$work/stderr")
    status=$?
    err=$(cat "$work/stderr")
    if [[ $fd == 1 ]]; then
      expect 0 $'A=1\nS1-OUT=Feed\nb=x=y' "list, its write interrupted"
    else
      [[ $status == 1 && $err == 'ornavel: no entry "missing"' ]] ||
        fail "get, its message's write interrupted: $status '$err'"
    fi
  done

  # Out of memory after a save that succeeded is told as that: an export
  # whose source a host replaced while it was copied loads the new one, here
  # too large for the memory the run may have.
  if [[ -z ${ASAN_OPTIONS:-} ]]; then
    cp "$fixtures/clean.dat" "$dir/dispid.dat"
    seq -f 'k%07g=v' 1000000 | sed 's/$/\r/' >"$work/big.dat"
    record_calls "$work/calls" -C "$dir" export "$work/exported.dat"
    rm "$work/exported.dat"
    read=$(call_number "$work/calls" read)
    out=$(ulimit -v 60000
      preloaded IO_FAULTS_PAUSE="$read:run:mv '$work/big.dat' '$dir/dispid.dat'" -- \
        "${tool[@]}" -C "$dir" export "$work/exported.dat" 2>&1)
    status=$?
    [[ $status == 3 && $out == "ornavel: out of memory reading $dir/dispid.dat, after $work/exported.dat was saved" ]] ||
      fail "out of memory after a save: $status '$out'"
  fi
}

# A change is whole whatever key the user presses: a signal at any call of
# the run either ends it at once, before the save acts, with the signal's
# status, the file as it was and nothing left beside it (not the file made
# for the lock either), or waits until the save has ended, with 0 and the
# change whole on disk. Each signal, at each call, where the change saves
# by a new file, where it writes the file in place (hard links), and where
# there was no file.
case_interrupts() {
  ulimit -c 0  # SIGQUIT's core is no concern here
  local layout signal n numbers dir expected listing
  local -A number=([INT]=2 [TERM]=15 [HUP]=1 [QUIT]=3)
  for layout in replaced in-place none; do
    dir="$work/interrupts-$layout"
    local reset="rm -rf '$dir' && mkdir '$dir'"
    case $layout in
      replaced) reset+=" && cp '$fixtures/clean.dat' '$dir/dispid.dat'" ;;
      in-place) reset+=" && cp '$fixtures/clean.dat' '$dir/dispid.dat' && ln '$dir/dispid.dat' '$dir/twin'" ;;
    esac
    eval "$reset"
    listing=$(ls -A "$dir")
    record_calls "$work/calls" -C "$dir" set k v
    expected=$(cat "$dir/dispid.dat")
    numbers=$(wc -l <"$work/calls")
    for signal in INT TERM HUP QUIT; do
      for ((n = 1; n <= numbers; n++)); do
        eval "$reset"
        run_paused "$n" "kill:$signal" -C "$dir" set k v
        if [[ $status == 0 ]]; then
          [[ $(cat "$dir/dispid.dat") == "$expected" ]] ||
            fail "$layout, SIG$signal at call $n: exit 0, but the file holds $(od -c "$dir/dispid.dat" | head -2)"
          [[ $err == "ornavel: SIG$signal came while the change was being saved; it is saved" ]] ||
            fail "$layout, SIG$signal at call $n: exit 0 said '$err'"
        elif [[ $status == $((128 + number[$signal])) ]]; then
          if [[ $layout == none ]]; then
            [[ ! -e $dir/dispid.dat ]] || fail "$layout, SIG$signal at call $n: the lock's file stayed"
          else
            cmp -s "$dir/dispid.dat" "$fixtures/clean.dat" ||
              fail "$layout, SIG$signal at call $n: ended by it, but the file changed"
          fi
        else
          fail "$layout, SIG$signal at call $n: exit $status '$err'"
        fi
        [[ $(ls -A "$dir" | grep -v '^dispid.dat$') == "$(grep -v '^dispid.dat$' <<<"$listing")" ]] ||
          fail "$layout, SIG$signal at call $n: left $(ls -A "$dir")"
      done
    done
  done
  # A save that made no file changed nothing: a signal during it ends the
  # run as it asks. (As another user, in a directory it may not write.)
  if [[ $(id -u) == 0 ]]; then
    dir="$work/interrupts-shut"
    mkdir -p "$dir" "$work/as-other"
    chmod 777 "$work/as-other"
    cp "${tool[0]}" "$work/as-other/ornavel"
    local other=(setpriv --reuid=65534 --regid=65534 --clear-groups env LD_PRELOAD="$ORNAVEL_IO_FAULTS")
    [[ -n ${ASAN_OPTIONS:-} ]] && other+=(ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0")
    "${other[@]}" IO_FAULTS_RECORD="$work/as-other/calls" "$work/as-other/ornavel" -C "$dir" set k v 2>/dev/null
    n=$(call_number "$work/as-other/calls" open "$dir/")
    "${other[@]}" IO_FAULTS_PAUSE="$n:kill:INT" "$work/as-other/ornavel" -C "$dir" set k v 2>/dev/null
    status=$?
    [[ $status == 130 && -z $(ls -A "$dir") ]] ||
      fail "SIGINT during a save that made no file: exit $status, left $(ls -A "$dir")"
  fi
}

# diff: the entries that differ, as a host loads each file, whatever their
# line ends or order; in the save's form, merged in one pass.
case_diff() {
  local dir="$work/diff" left right
  mkdir "$dir"
  printf 'a=1\r\nb=2\r\nc=3\r\n' >"$dir/dispid.dat"
  # LEFT|RIGHT|STATUS|OUTPUT: the directory's file, and another.
  while IFS='|' read -r left right status expected; do
    printf "$left" >"$dir/dispid.dat"
    printf "$right" >"$work/right.dat"
    run -C "$dir" diff "$work/right.dat"
    expect "$status" "$(printf -- "$expected")" "diff of '$left' and '$right'"
  done <<'CASES'
a=1\r\nb=2\r\n|a=1\r\nb=2\r\n|0|
a=1\r\nb=2\r\nc=3\r\n|a=1\r\nb=9\r\nd=4\r\n|1|-b=2\n+b=9\n-c=3\n+d=4
b=2\na=1\n|a=1\r\nb=2\r\n|0|
a=1\r\nb=2\r\n|b=2\na=1\nb=3\n|1|-b=2\n+b=3
a=1\r\n||1|-a=1
|a=1|1|+a=1
CASES
  # The same table in other bytes differs only where --bytes asks.
  printf 'b=2\na=1\n' >"$work/right.dat"
  printf 'a=1\r\nb=2\r\n' >"$dir/dispid.dat"
  run -C "$dir" diff --bytes "$work/right.dat"
  expect 1 "$dir/dispid.dat and $work/right.dat hold the same table in other bytes" "diff --bytes"
  run -C "$dir" diff --bytes "$dir/dispid.dat"
  expect 0 "" "diff --bytes of a file with itself"
  # Two files named, standard input for one, and where there is no file.
  printf 'a=2\r\n' >"$work/left.dat"
  run diff "$work/left.dat" "$work/right.dat"
  expect 1 $'-a=2\n+a=1\n+b=2' "diff FILE1 FILE2"
  out=$("${tool[@]}" -C "$dir" diff - <"$work/left.dat")
  [[ $? == 1 && $out == $'-a=1\n+a=2\n-b=2' ]] || fail "diff -: '$out'"
  run -C "$work" diff "$work/left.dat"
  expect 1 "+a=2" "diff where the directory has no file"
  run diff "$work/left.dat" "$work/missing.dat"
  [[ $status == 2 && $err == "ornavel: no file \"$work/missing.dat\"" ]] || fail "diff of a missing file: $status '$err'"
  run diff - -
  [[ $status == 2 ]] || fail "diff - -: $status '$err'"
  run diff a b c
  [[ $status == 2 && $err == *"diff takes FILE2, or FILE1 and FILE2"* ]] || fail "diff of three: $status '$err'"
  # -q says only whether they differ; --json gives each identifier once.
  run -q diff "$work/left.dat" "$work/right.dat"
  expect 1 "$work/left.dat and $work/right.dat differ" "diff -q"
  run diff -q "$work/left.dat" "$work/left.dat"
  expect 0 "" "diff -q of the same"
  run diff --json "$work/left.dat" "$work/right.dat"
  expect 1 $'[\n  {"id": "a", "-": "2", "+": "1"},\n  {"id": "b", "+": "2"}\n]' "diff --json"
  # Escaped on a terminal, as list is.
  printf 'k=\033x\r\n' >"$work/left.dat"
  on_terminal diff "$work/left.dat" "$work/right.dat"
  [[ $out == $'-k=\\x1bx\n+a=1\n+b=2' || $out == $'+a=1\n+b=2\n-k=\\x1bx' ]] || fail "diff on a terminal: '$out'"
}

# edit: the table in the user's editor, stored in one save where it changed,
# in a folder of the user's own that goes at the end.
case_edit() {
  local dir="$work/edit" tmp="$work/edit-tmp" editor="$work/editor.sh"
  mkdir "$dir" "$tmp"
  export TMPDIR=$tmp
  cp "$fixtures/clean.dat" "$dir/dispid.dat"
  # An editor given with arguments: changes, a removal and an addition, and
  # what it was given to edit.
  cat >"$editor" <<'EDITOR'
#!/bin/sh
stat -c '%a' "$(dirname "$1")" "$1" >"$0.modes"
sed -i -e 's/^A=1/A=2/' -e '/^b=/d' "$1"
printf 'new=1\r\n' >>"$1"
EDITOR
  chmod +x "$editor"
  EDITOR="sh $editor" run -C "$dir" edit
  expect 0 "" "edit"
  same_bytes "$dir/dispid.dat" 'A=2\r\nS1-OUT=Feed\r\nnew=1\r\n' "edit"
  [[ $(cat "$editor.modes") == $'700\n600' ]] || fail "the copy to edit: $(cat "$editor.modes")"
  [[ -z $(ls -A "$tmp") ]] || fail "edit left $(ls -A "$tmp")"
  # VISUAL before EDITOR; nothing changed leaves the file as it was.
  local before
  before=$(stat -c '%i %Y %s' "$dir/dispid.dat")
  VISUAL=true EDITOR=false run -C "$dir" edit
  [[ $status == 0 && $err == "ornavel: no change; $dir/dispid.dat is as it was" ]] ||
    fail "edit with no change: $status '$err'"
  [[ $(stat -c '%i %Y %s' "$dir/dispid.dat") == "$before" ]] || fail "edit with no change rewrote the file"
  # A line without "=": not on a terminal, nothing saved, the copy kept.
  EDITOR='sed -i s/^A=2/A2/' run -C "$dir" edit
  local kept=${err##*the edited copy is kept: }
  [[ $status == 2 && $err == "ornavel: $kept:1: no \"=\": skipped on load"$'\n'*"nothing was saved; the edited copy is kept: $tmp/"* ]] ||
    fail "edit to a line without \"=\": $status '$err'"
  [[ $(head -n 1 "$kept") == $'A2\r' ]] || fail "the kept copy: $(cat "$kept")"
  [[ $(stat -c '%i %Y %s' "$dir/dispid.dat") == "$before" ]] || fail "a refused edit changed the file"
  rm -r "${kept%/*}"
  # Another program's save while the editor runs is kept, and so is the
  # edited copy, named.
  cat >"$editor" <<EDITOR
#!/bin/sh
printf 'k=edited\r\n' >>"\$1"
printf 'host=1\r\n' >'$dir/host' && mv '$dir/host' '$dir/dispid.dat'
EDITOR
  EDITOR=$editor run -C "$dir" edit
  kept=${err##*the edited copy is kept: }
  [[ $status == 3 && $err == "ornavel: $dir/dispid.dat changed since it was read (another program saved it); nothing was written: run again; the edited copy is kept: $tmp/"* ]] ||
    fail "edit while a host saves: $status '$err'"
  same_bytes "$dir/dispid.dat" 'host=1\r\n' "the host's save during an edit"
  same_bytes "$kept" 'A=2\r\nS1-OUT=Feed\r\nnew=1\r\nk=edited\r\n' "the edited copy kept"
  rm -r "${kept%/*}"
  # An editor that fails saves nothing; where there was no file, an edit
  # makes one.
  EDITOR=false run -C "$dir" edit
  [[ $status == 3 && $err == "ornavel: the editor ended with status 1; nothing was saved; the edited copy is kept: $tmp/"* ]] ||
    fail "edit with a failing editor: $status '$err'"
  rm -r "$tmp"/*
  rm "$dir/dispid.dat"
  EDITOR="sh -c 'printf \"k=1\\r\\n\" >>\"\$1\"' sh" run -C "$dir" edit
  expect 0 "" "edit where there was no file"
  same_bytes "$dir/dispid.dat" 'k=1\r\n' "edit where there was no file"
  # On a terminal, findings come with a choice: edit again, save anyway, quit.
  cat >"$editor" <<'EDITOR'
#!/bin/sh
if [ -e "$0.again" ]; then sed -i '/^bad/d' "$1"; printf 'again=1\r\n' >>"$1"; else printf 'bad\r\nz=1\r\n' >>"$1"; fi
touch "$0.again"
EDITOR
  local answer expected
  for answer in e s q; do
    printf 'k=1\r\n' >"$dir/dispid.dat"
    rm -f "$editor.again"
    out=$(printf '%s\n' "$answer" | EDITOR=$editor SHELL=$BASH timeout 20 \
      script -qec "$(printf '%q ' "${tool[@]}" -C "$dir" edit)" /dev/null | tr -d '\r')
    [[ $out == *"dispid.dat:2: no \"=\": skipped on load"*"what now? (e)dit again, (s)ave anyway, (q)uit without saving"* ]] ||
      fail "edit's choice $answer: '$out'"
    case $answer in
      e) expected='again=1\r\nk=1\r\nz=1\r\n' ;;
      s) expected='k=1\r\nz=1\r\n' ;;
      q) expected='k=1\r\n' ;;
    esac
    same_bytes "$dir/dispid.dat" "$expected" "edit's choice $answer"
  done
  [[ -z $(ls -A "$tmp") ]] || fail "edit on a terminal left $(ls -A "$tmp")"
}

declare -F "case_$case" >/dev/null || { echo "FAIL: no case $case"; exit 1; }
"case_$case"
[[ $failures == 0 ]] && echo "ok: $case"
exit $((failures > 0))
