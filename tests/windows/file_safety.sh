#!/usr/bin/env bash
# quill-tif.exe under Wine keeps people's files, as the native command does:
# an output naming the input is bad usage, "-" is standard output and NUL is
# written straight into, a full volume (a tmpfs of 256 KB, mounted here when
# this runs as root) and a full standard output end in exit 1 leaving every
# file as it was, and Ctrl-C typed on the console in the middle of a batch of
# 300 files leaves whole outputs, no temporary, and exit 130. Each row prints
# the command, its exit status and whether the folder changed as it must.
#   tests/windows/file_safety.sh NATIVE_BUILD WINDOWS_BIN WORK
# with WINEPREFIX and the rest of Wine's environment set by the caller.
set -uo pipefail
# Wine reads the Unix arguments in the locale's character set: names beyond
# ASCII reach the program only in a UTF-8 locale.
export LC_ALL=C.UTF-8
mkdir -p "$3"
native=$(cd "$1" && pwd) win=$(cd "$2" && pwd) work=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exe=$win/quill-tif.exe
status=0
fail() { echo "FAIL $*"; status=1; }
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# Every entry below a folder: a file's SHA-1, a link's target, else its kind.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"
    elif [ -f "$f" ]; then echo "$f $(sha1sum <"$f" | cut -c1-40)"
    else echo "$f $(stat -c %F "$f")"; fi
  done)
}

dir=$work/safety
umount "$dir/small" 2>/dev/null || true
trap 'umount "$dir/small" 2>/dev/null || true' EXIT
rm -rf "$dir"; mkdir -p "$dir"
"$native/tests/quill-tif-make-sample" "$dir/in.tif" lzw 400 300 >/dev/null
"$native/tests/quill-tif-make-sample" "$dir/big.tif" none 400 400 >/dev/null
"$wine" "$exe" "$(winpath "$dir/in.tif")" "$(winpath "$work/safety-in.wmf")" >/dev/null 2>&1 ||
  fail "the reference conversion"
reference=$(sha1sum <"$work/safety-in.wmf" | cut -c1-40)

# row NAME EXIT PHRASE CHANGE -- ARGS...: runs quill-tif.exe ARGS in $dir;
# CHANGE is the one line of the snapshot that is new or replaces the line of
# its entry ("" for none).
row() {
  local name=$1 want=$2 phrase=$3 change=$4; shift 5
  local before after got=0
  before=$(snapshot "$dir")
  (cd "$dir" && "$wine" "$exe" "$@" >"$work/row.out" 2>"$work/row.err") || got=$?
  after=$(snapshot "$dir")
  local expect=$before
  [ -n "$change" ] &&
    expect=$(printf '%s\n%s\n' "$(grep -vF -- "${change%% *} " <<<"$before")" "$change" | grep . | LC_ALL=C sort)
  local verdict="folder as it must be"
  if [ "$got" != "$want" ]; then fail "$name: exit $got, not $want: $(head -c 300 "$work/row.err")"; verdict="exit wrong"
  elif [ -n "$phrase" ] && ! grep -qF -- "$phrase" "$work/row.err"; then fail "$name: no '$phrase' in: $(head -c 300 "$work/row.err")"
  elif [ "$after" != "$expect" ]; then fail "$name: the folder changed:"; diff <(echo "$expect") <(echo "$after")
  fi
  echo "  $name: quill-tif.exe $*: exit $got, $verdict$( [ -s "$work/row.err" ] && printf '; %s' "$(tr -d '\r' <"$work/row.err" | head -1)")"
}

echo "file safety of quill-tif.exe under Wine:"
ln "$dir/in.tif" "$dir/hard.tif"
cp "$dir/in.tif" "$dir/x.wmf"
row "the input as the output" 2 "is the input file" "" -- in.tif in.tif
row "a hard link of the input" 2 "hard.tif is the input file in.tif" "" -- in.tif hard.tif
row "batch: an input named as its output" 2 "is the input file x.wmf" "" -- --out-dir . x.wmf in.tif
cp "$dir/in.tif" "$dir/café.tif"
row "the input in another case, beyond ASCII" 2 "CAFÉ.TIF is the input file café.tif" "" -- café.tif CAFÉ.TIF
rm -f "$dir/café.tif"
row "the NUL device" 0 "" "" -- in.tif NUL
# Links of the file system Wine runs on are followed by the system's final
# path of the file: the target gets the metafile, the link stays.
# A file that starts as a placeable metafile does, which an output may replace.
old_wmf() { printf '\327\315\306\232 an older metafile' >"$1"; }
old_wmf "$dir/target.wmf"; ln -s target.wmf "$dir/link.wmf"
row "a symlink, written through" 0 "" "./target.wmf $reference" -- in.tif link.wmf
mkdir "$dir/sub"; old_wmf "$dir/sub/c.wmf"; ln -s sub/c.wmf "$dir/chain.wmf"
row "a symlink into another folder" 0 "" "./sub/c.wmf $reference" -- in.tif chain.wmf
rm -rf "$dir/target.wmf" "$dir/link.wmf" "$dir/sub" "$dir/chain.wmf"
rm -f "$dir/x.wmf" "$dir/hard.tif"

# Slips cost no file: a second scan named as the output (two files given by
# the program's own wildcard, as a drop of two files on the .exe gives them),
# a file that is no metafile, a picture's name, a folder; an output of the
# batch form that is a TIFF, a report that cannot be had. All before any work.
mkdir -p "$dir/scans"; cp "$dir/in.tif" "$dir/scans/a.tif"; cp "$dir/in.tif" "$dir/scans/b.tif"
row "two scans by a wildcard" 2 "scans\b.tif is named as a TIFF file, as a scan would be" "" -- 'scans\*.tif'
row "--force writes the second" 0 "" "./scans/b.tif $reference" -- --force 'scans\a.tif' 'scans\b.tif'
rm -rf "$dir/scans"
echo "my notes" >"$dir/notes.wmf"
row "a file that is no metafile" 2 "notes.wmf is not a metafile" "" -- in.tif notes.wmf
rm -f "$dir/notes.wmf"
row "the metafile named as a PNG" 2 "o.png names a PNG picture, but it would get the metafile" "" -- in.tif o.png
mkdir "$dir/d"
row "a folder as the output" 2 "d\ is a folder, not a file to write" "" -- in.tif 'd\'
rmdir "$dir/d"
mkdir "$dir/out"; cp "$dir/in.tif" "$dir/out/in.wmf"
row "batch: an output that is a TIFF" 2 "out\in.wmf is a TIFF file, not a metafile" "" -- --out-dir out in.tif
rm -rf "$dir/out"
row "batch: a report in a missing folder" 1 "the report cannot be written: none\r.tsv" "" -- \
  --report 'none\r.tsv' --out-dir out in.tif

# Standard output: the metafile itself, the status line on standard error.
got=0
(cd "$dir" && "$wine" "$exe" in.tif - >"$work/stdout.wmf" 2>"$work/row.err") || got=$?
if [ "$got" = 0 ] && [ "$(sha1sum <"$work/stdout.wmf" | cut -c1-40)" = "$reference" ] &&
  grep -q '^-: bounds 0 0 400 300' "$work/row.err"; then
  echo "  standard output: quill-tif.exe in.tif - >FILE: exit 0, the metafile on standard output"
else
  fail "standard output: exit $got, $(head -c 300 "$work/row.err")"
fi
got=0
(cd "$dir" && "$wine" "$exe" in.tif - >/dev/full 2>"$work/row.err") || got=$?
if [ "$got" = 1 ] && grep -q 'standard output: cannot be written' "$work/row.err"; then
  echo "  standard output full: quill-tif.exe in.tif - >/dev/full: exit 1, $(tr -d '\r' <"$work/row.err")"
else
  fail "standard output on /dev/full: exit $got, $(head -c 300 "$work/row.err")"
fi

# A full volume: the metafile (about 470 KB) does not fit.
mkdir -p "$dir/small"
if mount -t tmpfs -o size=256k tmpfs "$dir/small" 2>/dev/null; then
  old_wmf "$dir/small/big.wmf"
  row "a full volume, a file there" 1 "cannot be written" "" -- big.tif small/big.wmf
  row "a full volume, a new file" 1 "cannot be written" "" -- big.tif small/new.wmf
  row "a full volume, batch" 1 "" "" -- --out-dir small big.tif
  grep -q "not written, 1 file: cannot be written" "$work/row.out" || fail "batch on a full volume: $(cat "$work/row.out")"
  umount "$dir/small"
else
  echo "  SKIP a full volume: a tmpfs cannot be mounted here (not root?)"
fi
rmdir "$dir/small" 2>/dev/null || true

# Ctrl-C during the one-file form, once its temporary file is there (a 36 MB
# metafile is being copied into it from its handle, as the host's form is
# written): the temporary goes, nothing is written.
"$native/tests/quill-tif-make-sample" "$dir/huge.tif" none 4000 3000 >/dev/null
mkdir -p "$dir/one"
result=$(python3 "$root/tests/tools/interrupt_on_pty.py" "$dir/one" .tmp 1 "$work/pty.transcript" -- \
  "$wine" "$exe" --host-form "$(winpath "$dir/huge.tif")" "$(winpath "$dir/one/huge.wmf")")
left=$(ls -A "$dir/one")
if [ "$result" = "exit 130 sent 1" ] && [ -z "$left" ]; then
  echo "  Ctrl-C while the one-file form writes: $result, nothing left"
else
  fail "Ctrl-C while the one-file form writes: $result, left: $left"
fi
rm -rf "$dir/one" "$dir/huge.tif"

# Ctrl-C typed on the console during a batch of 300 files (Wine turns the
# terminal's SIGINT into CTRL_C_EVENT): once, the run stops and summarises;
# twice, it ends at once. Either way every output there is whole and no
# temporary is left; an older output of a later file is as it was.
"$native/tests/quill-tif-make-sample" "$dir/page.tif" lzw 1600 1200 >/dev/null
"$wine" "$exe" "$(winpath "$dir/page.tif")" "$(winpath "$work/safety-page.wmf")" >/dev/null 2>&1
page=$(sha1sum <"$work/safety-page.wmf" | cut -c1-40)
mkdir -p "$dir/in"
inputs=()
for i in $(seq -w 1 300); do ln "$dir/page.tif" "$dir/in/p$i.tif"; inputs+=("$(winpath "$dir/in/p$i.tif")"); done
for how in "" "--count 2 --gap 0.001"; do
  out=$dir/out
  # A run that ends before a second interrupt 1 ms after the first (the
  # files in progress were quicker) is run again.
  for attempt in 1 2 3; do
    rm -rf "$out"; mkdir -p "$out"; old_wmf "$out/p300.wmf"
    result=$(python3 "$root/tests/tools/interrupt_on_pty.py" $how "$out" .wmf 21 "$work/pty.transcript" -- \
      sh -c 'exec "$0" "$@" >"'"$work"'/pty.out"' "$wine" "$exe" --jobs 2 --out-dir "$(winpath "$out")" "${inputs[@]}")
    [ -z "$how" ] || { [ "$result" = "exit 130 sent 2" ] && [ ! -s "$work/pty.out" ]; } && break
  done
  written=0 bad=0
  for f in "$out"/*; do
    case $(basename "$f") in
      p300.wmf) [ "$(cat "$f")" = "$(old_wmf /dev/stdout)" ] || { fail "Ctrl-C $how: p300.wmf was overwritten"; bad=1; } ;;
      p[0-9][0-9][0-9].wmf) [ "$(sha1sum <"$f" | cut -c1-40)" = "$page" ] || { fail "Ctrl-C $how: $f is not whole"; bad=1; }
                            written=$((written + 1)) ;;
      *) fail "Ctrl-C $how: $(basename "$f") left in the folder"; bad=1 ;;
    esac
  done
  if [ -z "$how" ]; then
    summary=$(tr -d '\r' <"$work/pty.out" | head -1)
    [ "$result" = "exit 130 sent 1" ] || fail "Ctrl-C: $result"
    [ "$summary" = "quill-tif: interrupted after $written of 300 files; converted $written into $(winpath "$out")" ] ||
      fail "Ctrl-C: the summary says '$summary' with $written files written"
    echo "  Ctrl-C after 21 files: $result, $written whole outputs, no temporary: '$summary'"
  else
    [ "$result" = "exit 130 sent 2" ] || fail "Ctrl-C twice: $result"
    # Ended at once: no summary.
    [ ! -s "$work/pty.out" ] || fail "Ctrl-C twice: a summary was printed: $(head -1 "$work/pty.out")"
    echo "  Ctrl-C twice: $result, ended at once, $written whole outputs, no temporary"
  fi
  [ "$written" -ge 20 ] && [ "$written" -lt 299 ] || fail "Ctrl-C $how: $written outputs, not in the middle"
done
exit $status
