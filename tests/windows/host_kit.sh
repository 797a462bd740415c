#!/usr/bin/env bash
# The kit for host developers, under Wine, as one of them gets it: the Windows
# package (.zip) unpacked into an empty folder; its header compiled as C89 and
# C++98; a host (kit_host.c) built against only that header and the packaged
# import library, whose imports, unscaled and scaled to the screen, must equal
# quill-tif.exe's on every fixture, alone and on four threads at once, and
# which checks what the guide tells a host where a program can see it; the
# packaged example built by the command the guide gives; and the example as the
# Windows build makes it, run on a few fixtures, must print and save what
# quill-tif.exe does.
#   host_kit.sh NATIVE_BUILD WINDOWS_BUILD FIXTURES QUILL_OUT
# FIXTURES holds the fixture .tif files; QUILL_OUT what quill-tif.exe made of
# them in the Windows suite: NAME.unscaled.wine.wmf (no options) and
# NAME.screen.wine.wmf (--scale), each with .out and .err beside it. Run by
# scripts/test.d/20-windows with WINEPREFIX set and a wineserver up.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
native=$1 winbuild=$2 fixtures=$3 quill_out=$4
kit=$winbuild/suite/kit
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
cc=x86_64-w64-mingw32-gcc
cxx=x86_64-w64-mingw32-g++
status=0
fail() { echo "FAIL kit: $*"; status=1; }
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$kit"; mkdir -p "$kit/package" "$kit/empty" "$kit/out"
(cd "$winbuild" && cpack -G ZIP -B "$kit/package" >"$kit/cpack.log" 2>&1) || { cat "$kit/cpack.log"; fail "cpack"; exit 1; }
zip=$(ls "$kit"/package/*.zip)
python3 -m zipfile -e "$zip" "$kit/empty"
top=$kit/empty/$(basename "$zip" .zip)

# The header on its own, in both languages a host may use.
printf '#include <quill_tif.h>\nint main(void) { return sizeof(ImportResult) == 28 ? 0 : 1; }\n' >"$kit/header.c"
"$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror -I"$top/include" -fsyntax-only "$kit/header.c" ||
  fail "quill_tif.h does not compile as C89"
"$cxx" -std=c++98 -pedantic-errors -Wall -Wextra -Werror -I"$top/include" -fsyntax-only -x c++ "$kit/header.c" ||
  fail "quill_tif.h does not compile as C++98"

# A host that links the import library, and the example as the guide builds it.
"$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror -I"$top/include" tests/windows/kit_host.c \
  -L"$top/lib" -lquill_tif -lgdi32 -luser32 -static-libgcc -o "$top/bin/kit_host.exe" || fail "kit_host.c does not build"
(cd "$top" && "$cc" -std=c89 -Iinclude examples/load_filter.c -lgdi32 -o bin/load_filter.exe) ||
  fail "the packaged example does not build as the guide says"
[ "$status" -eq 0 ] || exit 1

# Every fixture through the linked host, alone and on four threads.
args=()
for tif in "$fixtures"/*.tif; do args+=("$(winpath "$tif")"); done
if ! (cd "$top/bin" && "$wine" ./kit_host.exe "$(winpath "$kit/out")" "${args[@]}") | tr -d '\r' >"$kit/kit_host.txt"; then
  fail "kit_host: $(grep -v ': code ' "$kit/kit_host.txt" | head -5)"
fi
grep '^threads:' "$kit/kit_host.txt" | sed 's/^/  linked host, /' || fail "kit_host printed no thread summary"

# What the guide tells a host that a program can check: the reference device,
# the depths, a fresh block's zoom, unscaled, a file without resolution tags,
# the metafile's own records, drawing it into a rectangle.
if (cd "$top/bin" && "$wine" ./kit_host.exe --guide "$(winpath "$fixtures/lzw_rgb_ii.tif")" \
  "$(winpath "$fixtures/none_8bit_palette_w1_no_resolution.tif")") | tr -d '\r' >"$kit/guide.txt"; then
  tail -1 "$kit/guide.txt" | sed 's/^guide: /  linked host, the guide: /'
else
  fail "the guide's statements: $(grep FAIL "$kit/guide.txt" || tail -1 "$kit/guide.txt")"
fi

# Each import alone against quill-tif.exe's: the code, the record, the bytes.
compared=0
while read -r line; do
  name=${line%% *} rest=${line#* } mode=${rest%%:*}
  name=${name%.tif}
  qmode=$([ "$mode" = scaled ] && echo screen || echo unscaled)
  wmf=$quill_out/$name.$qmode.wine.wmf
  code=$(sed -n 's/.*: code \([0-9]*\),.*/\1/p' <<<"$line")
  if [ -f "$wmf" ]; then
    record=$(sed -n 's/.*: \(bounds .*\)/\1/p' "$wmf.out" | tr -d '\r')
    [ "$code" = 0 ] || { fail "$name $mode: code $code, quill-tif.exe converted it"; continue; }
    [[ $line == *", $record, unscaled "* ]] || fail "$name $mode: '$line', quill-tif.exe: '$record'"
    skip=0
    [ "$(head -c 4 "$wmf" | od -An -tx1 | tr -d ' ')" = d7cdc69a ] && skip=22
    cmp -s <(tail -c +$((skip + 1)) "$wmf") "$kit/out/$name.$mode.wmf" ||
      fail "$name $mode: the linked host's metafile is not quill-tif.exe's"
  else
    grep -q "($code)" "$wmf.err" || fail "$name $mode: code $code, quill-tif.exe: $(head -c 200 "$wmf.err")"
  fi
  compared=$((compared + 1))
done < <(grep ': code ' "$kit/kit_host.txt")
echo "  linked host: $compared imports alone compared with quill-tif.exe's (code, record, metafile bytes)"
[ "$compared" -gt 0 ] || fail "no import was compared"

# The example the Windows build makes, on a few fixtures, beside the module.
examples=0
for name in none_4bit_palette_w1001_bands lzw_rgb_ii packbits_8bit_black_is_zero_w1001_bands mh_white_is_zero_w33_mm; do
  tif=$fixtures/$name.tif
  [ -f "$tif" ] || { fail "fixture $name is missing"; continue; }
  for mode in unscaled screen; do
    flag=$([ "$mode" = screen ] && echo --scale || true)
    out=$kit/out/$name.$mode.example.wmf
    # shellcheck disable=SC2086
    (cd "$winbuild/bin" && "$wine" ./load_filter.exe $flag "$(winpath "$tif")" "$(winpath "$out")") | tr -d '\r' \
      >"$out.txt" || { fail "load_filter ${flag:+$flag }$name: $(cat "$out.txt")"; continue; }
    record=$(sed -n 's/.*: \(bounds .*\)/\1/p' "$quill_out/$name.$mode.wine.wmf.out" | tr -d '\r')
    grep -q ": $record\$" "$out.txt" || fail "load_filter ${flag:+$flag }$name printed $(cat "$out.txt"), quill-tif.exe: $record"
    cmp -s "$out" "$quill_out/$name.$mode.wine.wmf" || fail "load_filter ${flag:+$flag }$name saved another file than quill-tif.exe"
    examples=$((examples + 1))
  done
done
echo "  example load_filter: $examples imports compared with quill-tif.exe's (printed record, saved file); the last printed:"
sed 's/^/    /' "$out.txt"
exit $status
