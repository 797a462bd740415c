#!/usr/bin/env bash
# The reader form under Wine: every fixture converted by quill-tif.exe in the
# reader form (its default) and in the host's form (--host-form), unscaled,
# scaled to the screen and scaled with a window and zoom, each pair played by
# Wine's own PlayMetaFile (tests/windows/play_metafile.c) and compared pixel
# for pixel; the reader forms must also be, byte for byte, the native build's.
# Wine's PlayMetaFile misplaces the bits of a META_DIBBITBLT whose DIB has
# biClrUsed 0, as the 1-bit bitmaps of a scaled bilevel image in the host's
# form have: there the reader form is held to what our player (which follows
# GDI's measured rules) draws of the host's form, and the files are named.
#   tests/windows/reader_form.sh NATIVE_BUILD WINDOWS_BIN FIXTURES WORK
# (WINEPREFIX and a running wineserver as scripts/test.d/20-windows sets them).
set -euo pipefail
native=$1 win=$2 fixtures=$3 work=$4
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
status=0
rm -rf "$work"; mkdir -p "$work"
# The folder stands for its .tif files: named one by one, they outgrow the
# 32767 characters of a Windows command line.
winputs=$(winpath "$fixtures")

echo "the reader form under Wine's PlayMetaFile:"
for mode in "unscaled|" "screen|--scale" "screen-zoom|--scale --window --zoom 3/7"; do
  name=${mode%%|*} opts=${mode#*|}
  dir=$work/$name
  # Refused fixtures make each batch exit 1; what matters is what was written.
  # shellcheck disable=SC2086
  "$wine" "$win/quill-tif.exe" $opts --jobs 4 --out-dir "$(winpath "$dir/reader")" "$winputs" >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  "$wine" "$win/quill-tif.exe" $opts --host-form --jobs 4 --out-dir "$(winpath "$dir/host")" "$winputs" >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  "$native/host/quill-tif" $opts --out-dir "$dir/native" "$fixtures" >/dev/null 2>&1 || true
  pairs=() same=0 n=0 plain=()
  for r in "$dir"/reader/*.wmf; do
    base=$(basename "$r" .wmf)
    n=$((n + 1))
    [ -f "$dir/host/$base.wmf" ] || { echo "FAIL $name $base: a reader form but no host form"; status=1; continue; }
    if cmp -s "$r" "$dir/native/$base.wmf"; then same=$((same + 1)); else
      echo "FAIL $name $base: the reader form of quill-tif.exe is not the native build's"; status=1
    fi
    # A plain metafile (bounds beyond a placeable header's) has no size to play at.
    if ! "$native/tests/quill-tif-play-wmf" "$dir/host/$base.wmf" "$dir/host/$base.ours.png" 2>/dev/null; then
      plain+=("$base"); rm -f "$r"; continue
    fi
    pairs+=("$(winpath "$r")" "$(winpath "$dir/host/$base.wmf")")
  done
  echo "  $name: $n files in the reader form, $same of them byte for byte the native build's"
  [ ${#plain[@]} -eq 0 ] || echo "    not played, no size to play at (a plain metafile): ${plain[*]}"
  [ "$n" -gt 0 ] || { echo "FAIL $name: no file converted"; status=1; continue; }
  # In runs of 40 pairs: a Windows command line holds at most 32767 characters.
  : >"$dir/played.txt"
  play() {
    local list=("$@") at
    for ((at = 0; at < ${#list[@]}; at += 80)); do
      "$wine" "$win/quill_tif_play_metafile.exe" --save "${list[@]:at:80}" 2>&1 | tr -d '\r' >>"$dir/played.txt" || true
    done
  }
  play "${pairs[@]}"
  # The player says a line of each pair once both are saved. A run that
  # ended early (Wine once lost a player in the middle of one) leaves its
  # later pairs without one: they are played once more.
  again=()
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    grep -qF -- "${pairs[$i]}: " "$dir/played.txt" || again+=("${pairs[@]:i:2}")
  done
  [ ${#again[@]} -eq 0 ] || { echo "    played again, a run having ended early: $((${#again[@]} / 2)) pairs"; play "${again[@]}"; }
  /usr/bin/python3 - "$dir" "$name" "$((n - ${#plain[@]}))" <<'PY' || status=1
import os, sys
from PIL import Image
dir, mode, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
failed, equal, misdrawn, large, agree, total = [], 0, [], [], 0, 0
played = open(dir + "/played.txt", errors="replace").read()
for name in sorted(f[:-4] for f in os.listdir(dir + "/reader") if f.endswith(".wmf")):
    if "\\%s.wmf: bounds of " % name in played:
        large.append(name)  # more pixels than the program plays (2^26)
        continue
    try:
        reader = Image.open("%s/reader/%s.wmf.ppm" % (dir, name)).convert("RGB").tobytes()
        host = Image.open("%s/host/%s.wmf.ppm" % (dir, name)).convert("RGB").tobytes()
        ours = Image.open("%s/host/%s.ours.png" % (dir, name)).convert("RGB").tobytes()
    except OSError as e:
        failed.append("%s: not played (%s)" % (name, e))
        continue
    total += len(reader) // 3
    agree += sum(reader[i:i + 3] == host[i:i + 3] for i in range(0, len(reader), 3))
    if reader == host:
        equal += 1
    elif reader == ours and host != ours:
        misdrawn.append(name)
    else:
        failed.append("%s: Wine draws the reader form otherwise than the host's form and our player" % name)
for f in failed:
    print("FAIL %s %s" % (mode, f))
n -= len(large)
if large:
    print("    not played, more than 2^26 pixels: %s" % " ".join(large))
print("    %d played: Wine draws the reader form as the host's form pixel for pixel in %d; pixels agree %d/%d"
      % (n, equal, agree, total))
if misdrawn:
    print("    %d where Wine misdraws the host's form (the META_DIBBITBLT of a 1-bit bitmap), and the reader form "
          "draws as our player draws the host's form: %s" % (len(misdrawn), " ".join(misdrawn)))
sys.exit(1 if failed or equal + len(misdrawn) != n else 0)
PY
  # The pictures take about 600 MB a mode; the metafiles stay for a look.
  rm -f "$dir"/reader/*.ppm "$dir"/host/*.ppm "$dir"/host/*.ours.png
done
exit $status
