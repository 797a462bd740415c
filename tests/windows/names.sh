#!/usr/bin/env bash
# File names beyond ASCII and wildcards through the real quill-tif.exe under
# Wine: Latin-1 names (converted to the ANSI code page for the filter), names
# in another script and outside the code page (handed over by their short
# names), in both forms; the batch form's case-blind duplicate check; the
# wildcards the program expands itself. Each row runs one command in a fresh
# folder and checks its exit status, a line it prints, and every file there
# afterwards: inputs unchanged, each output byte for byte what the native build
# makes of the same input, nothing else (no temporary left).
#   names.sh NATIVE_BUILD WINDOWS_BIN WORK   (Wine settings from the environment)
set -euo pipefail
native=$(realpath "$1") win=$(realpath "$2") work=$(realpath -m "$3")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exe=$win/quill-tif.exe
# Wine reads the Unix arguments in the locale's character set; with C.UTF-8
# its ANSI code page is 1252, so Greek and Chinese names are outside it.
export LC_ALL=C.UTF-8
status=0
rm -rf "$work"; mkdir -p "$work/src" "$work/ref"

# The inputs, each of its own size so that swapped outputs show.
inputs=(café Überweisung 中文 Ελληνικά A b c x)
size=40
for name in "${inputs[@]}"; do
  "$native/tests/quill-tif-make-sample" "$work/src/$name.tif" lzw "$size" 30 >/dev/null
  "$native/host/quill-tif" "$work/src/$name.tif" "$work/ref/$name.wmf" >/dev/null
  size=$((size + 7))
done
cp "$work/src/x.tif" "$work/src/x.tiff"
# A fax page's two resolutions, for the note the host reads from the file.
"$native/tests/quill-tif-make-sample" "$work/src/fax.tif" fax 64 30 >/dev/null
tiffset -s 282 204 "$work/src/fax.tif" 2>/dev/null
tiffset -s 283 98 "$work/src/fax.tif" 2>/dev/null
"$native/host/quill-tif" "$work/src/fax.tif" "$work/ref/fax.wmf" >/dev/null 2>&1
printf 'not a TIFF file\n' >"$work/src/junk.tif"

n=0
# row TITLE STATUS TEXT SETUP EXPECTED -- ARGUMENTS...
#   TEXT: lines that stdout and stderr together must hold, as they are ("" for
#   none); SETUP: "DEST=SOURCE;..." copies of $work/src files into the row's
#   folder; EXPECTED: every file afterwards, "PATH" for an input (unchanged)
#   and "PATH:NAME" for an output equal to the native output of NAME.tif.
row() {
  local title=$1 want=$2 text=$3 setup=$4 expected=$5; shift 6
  n=$((n + 1))
  local dir=$work/row$n got=0 item problems=() IFS=';'
  mkdir -p "$dir"
  for item in $setup; do
    mkdir -p "$dir/$(dirname "${item%%=*}")"
    cp "$work/src/${item#*=}" "$dir/${item%%=*}"
  done
  (cd "$dir" && "$wine" "$exe" "$@" >"$work/row$n.out" 2>"$work/row$n.err") || got=$?
  local said; said=$(cat "$work/row$n.out" "$work/row$n.err" | tr -d '\r')
  [ "$got" = "$want" ] || problems+=("exit $got, $want expected")
  [[ "$said" == *"$text"* ]] || problems+=("nothing printed reads '$text'")
  local listed wanted
  listed=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  wanted=$(for item in $expected; do echo "${item%%:*}"; done | LC_ALL=C sort)
  [ "$listed" = "$wanted" ] || problems+=("files afterwards: $(tr '\n' ';' <<<"$listed") (expected $(tr '\n' ';' <<<"$wanted"))")
  for item in $expected; do
    local path=${item%%:*} ref
    if [ "$path" = "$item" ]; then ref=$work/src/$(tr ';' '\n' <<<"$setup" | sed -n "s|^$path=||p")
    else ref=$work/ref/${item#*:}.wmf; fi
    [ ! -f "$dir/$path" ] || cmp -s "$dir/$path" "$ref" || problems+=("$path differs from $(basename "$ref")")
  done
  local command; command="quill-tif.exe$(printf " '%s'" "$@")"
  if [ ${#problems[@]} -eq 0 ]; then
    echo "  ok   $title: $command: exit $got; $(head -1 <<<"$said")"
  else
    echo "  FAIL $title: $command"; printf '         %s\n' "${problems[@]}"; sed 's/^/         | /' <<<"$said"
    status=1
  fi
}

echo "names and wildcards under Wine:"
row "Latin-1 name, one-file form" 0 "café.wmf: bounds 0 0 40 30" "café.tif=café.tif" \
  "café.tif;café.wmf:café" -- café.tif café.wmf
row "Latin-1 name, full Windows path" 0 "Überweisung.wmf: bounds" "Überweisung.tif=Überweisung.tif" \
  "Überweisung.tif;Überweisung.wmf:Überweisung" -- "Z:${work//\//\\}\\row$((n + 1))\\Überweisung.tif" Überweisung.wmf
row "Chinese name, by its short name" 0 "中文.wmf: bounds" "中文.tif=中文.tif" "中文.tif;中文.wmf:中文" -- 中文.tif 中文.wmf
row "Greek name outside the code page" 0 "Ελληνικά.wmf: bounds" "Ελληνικά.tif=Ελληνικά.tif" \
  "Ελληνικά.tif;Ελληνικά.wmf:Ελληνικά" -- Ελληνικά.tif Ελληνικά.wmf
row "the resolution note reads a file of such a name" 0 "quill-tif: 传真.tif: note: the image has 204 x 98 dpi" \
  "传真.tif=fax.tif" "传真.tif;传真.wmf:fax" -- 传真.tif 传真.wmf
row "a missing name outside the code page" 1 "quill-tif: 缺失.tif: cannot be opened" "café.tif=café.tif" "café.tif" \
  -- 缺失.tif x.wmf
# A C1 control (U+009B, a terminal's CSI) is a character Windows names may
# hold: the lines for a person show it as '?', so no name drives a terminal.
c1=$'scan\u009b2J.tif'
row "a C1 control in a name is shown as ?" 1 "quill-tif: scan?2J.tif: TIF_ERR_NOT_TIFF (5307)" "$c1=junk.tif" "$c1" \
  -- "$c1" x.wmf
row "--out-dir with every kind of name" 0 "converted 4 of 4 files into out" \
  "café.tif=café.tif;Überweisung.tif=Überweisung.tif;中文.tif=中文.tif;Ελληνικά.tif=Ελληνικά.tif" \
  "café.tif;Überweisung.tif;中文.tif;Ελληνικά.tif;out/café.wmf:café;out/Überweisung.wmf:Überweisung;out/中文.wmf:中文;out/Ελληνικά.wmf:Ελληνικά" \
  -- --out-dir out café.tif Überweisung.tif 中文.tif Ελληνικά.tif
row "--out-dir into new folders of such names" 0 "converted 1 of 1 file into Ausgabe-ü\\中" "café.tif=café.tif" \
  "café.tif;Ausgabe-ü/中/café.wmf:café" -- --out-dir 'Ausgabe-ü\中' café.tif
row "--out-dir goes on past a name it cannot open" 1 $'refused before the import, 1 file: cannot be opened' \
  "café.tif=café.tif;中文.tif=中文.tif" "café.tif;中文.tif;out/café.wmf:café;out/中文.wmf:中文" \
  -- --out-dir out café.tif 缺失.tif 中文.tif
row "Café.tif and CAFÉ.TIF are one output name" 2 "a\\Café.tif and b\\CAFÉ.TIF would both be written as CAFÉ.wmf" \
  "a/Café.tif=café.tif;b/CAFÉ.TIF=café.tif" "a/Café.tif;b/CAFÉ.TIF" -- --out-dir out 'a\Café.tif' 'b\CAFÉ.TIF'
row "ΑΛΦΑ.tif and άλφα.tif stay two names" 0 "converted 2 of 2 files" "a/ΑΛΦΑ.tif=A.tif;b/άλφα.tif=b.tif" \
  "a/ΑΛΦΑ.tif;b/άλφα.tif;out/ΑΛΦΑ.wmf:A;out/άλφα.wmf:b" -- --out-dir out 'a\ΑΛΦΑ.tif' 'b\άλφα.tif'

# Wildcards. A summary lists refused files in input order, so a folder of
# files that are not TIFF files shows the order the program expanded them in.
row "*.tif: long names only, hidden files left out" 0 "converted 5 of 5 files" \
  "scans/b.tif=b.tif;scans/A.tif=A.tif;scans/c.tif=c.tif;scans/café.tif=café.tif;scans/x.tiff=x.tiff;scans/.hidden.tif=x.tif;中文.tif=中文.tif" \
  "scans/b.tif;scans/A.tif;scans/c.tif;scans/café.tif;scans/x.tiff;scans/.hidden.tif;中文.tif;out/A.wmf:A;out/b.wmf:b;out/c.wmf:c;out/café.wmf:café;out/中文.wmf:中文" \
  -- --out-dir out 'scans\*.tif' 中文.tif
row "a folder input leaves hidden files out as the wildcards do" 0 "converted 2 of 2 files" \
  "scans/A.tif=A.tif;scans/.hidden.tif=x.tif;scans/sub/b.tif=b.tif;scans/sub/.h.tif=c.tif" \
  "scans/A.tif;scans/.hidden.tif;scans/sub/b.tif;scans/sub/.h.tif;out/A.wmf:A;out/sub/b.wmf:b" \
  -- --out-dir out --recursive scans
row "matches sorted without regard to case" 1 $'    junk\\A.tif: not a TIFF at all\n    junk\\b.tif: not a TIFF at all\n    junk\\C.tif: not a TIFF at all\n    junk\\ä.tif: not a TIFF at all' \
  "junk/b.tif=junk.tif;junk/ä.tif=junk.tif;junk/C.tif=junk.tif;junk/A.tif=junk.tif" \
  "junk/b.tif;junk/ä.tif;junk/C.tif;junk/A.tif" -- --out-dir out 'junk\*'
row "? is one character, in a quoted folder name" 0 "converted 2 of 2 files" \
  "my scans/A.tif=A.tif;my scans/é.tif=b.tif;my scans/ab.tif=c.tif" \
  "my scans/A.tif;my scans/é.tif;my scans/ab.tif;out/A.wmf:A;out/é.wmf:b" -- --out-dir out 'my scans\?.tif'
row "a pattern matching nothing is kept and refused" 1 $'TIF_ERR_PARAM (5301), 1 file' "scans/A.tif=A.tif" "scans/A.tif" \
  -- --out-dir out 'scans\*.png'
row "a wildcard in a folder name is not expanded" 1 "quill-tif: sc*ns\\A.tif: TIF_ERR_PARAM (5301)" "scans/A.tif=A.tif" \
  "scans/A.tif" -- 'sc*ns\A.tif' A.wmf
row "an option's value is not expanded" 1 "cannot load Z:" "A.tif=A.tif" "A.tif" \
  -- --filter "Z:${win//\//\\}\\quill_tif.f?t" A.tif A.wmf

# On a console (a pseudo-terminal here) names go out through WriteConsoleW,
# which Wine's console turns into the terminal's UTF-8; bytes written as they
# are would be read in the console's code page.
n=$((n + 1)); dir=$work/row$n; mkdir -p "$dir"; cp "$work/src/中文.tif" "$dir/"
got=0
script -qec "cd '$dir' && '$wine' '$exe' 中文.tif Ελληνικά.wmf" /dev/null >"$work/row$n.out" 2>&1 || got=$?
if [ "$got" = 0 ] && grep -aq "Ελληνικά.wmf: bounds" "$work/row$n.out" && cmp -s "$dir/Ελληνικά.wmf" "$work/ref/中文.wmf"; then
  echo "  ok   names on a console: exit 0; $(tr -d '\r' <"$work/row$n.out" | grep -a bounds | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g')"
else
  echo "  FAIL names on a console: exit $got; $(od -c "$work/row$n.out" | head -5)"; status=1
fi

echo "names and wildcards: $n rows, $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
