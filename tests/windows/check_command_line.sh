#!/usr/bin/env bash
# quill-tif.exe's command line as a person meets it under Wine: --help lists
# exactly the options the Windows build takes (no --png, --device-dpi or
# --device-bits, which need the native build; --filter, which only it has),
# every line within 80 columns; and a usage error is one line and a pointer to
# --help, with exit status 2. One row per case: the command, then what it gave.
#   check_command_line.sh WINE QUILL-TIF.EXE INPUT.TIF   (INPUT.TIF as Wine names it)
set -uo pipefail
wine=$1 exe=$2 input=$3
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the program; sets got_status, got_out, got_err (line ends as Unix ones).
run() {
  got_status=0
  "$wine" "$exe" "$@" >"$work/out" 2>"$work/err" || got_status=$?
  got_out=$(tr -d '\r' <"$work/out")
  got_err=$(tr -d '\r' <"$work/err")
}

run --help
listed=$(sed -n -e 's/^  -[a-zA-Z], \(--[a-z-]*\).*/\1/p' -e 's/^      \(--[a-z-]*\).*/\1/p' <<<"$got_out" |
  sort | tr '\n' ' ')
expected=$(printf '%s\n' --scale --zoom --window --strict --host-form --page --filter --out-dir --all-pages --recursive --skip-existing \
  --force --report --jobs --quiet --info --help --version | sort | tr '\n' ' ')
wide=$(awk 'length($0) > 79' <<<"$got_out")
wildcards=""
grep -q 'The wildcards \* and ? in the last part of a FILE are expanded' <<<"$got_out" || wildcards=", no line on wildcards"
if [ "$got_status" = 0 ] && [ "$listed" = "$expected" ] && [ -z "$wide" ] && [ -z "$wildcards" ]; then
  echo "ok   quill-tif.exe --help: exit 0, lists $listed and says that it expands wildcards"
else
  echo "FAIL quill-tif.exe --help: exit $got_status, lists '$listed', expected '$expected'${wide:+, lines over 79 columns: $wide}$wildcards"
  status=1
fi

try="Try 'quill-tif --help' for more information."
# arguments | the line after "quill-tif: "
while IFS='|' read -r args what; do
  # shellcheck disable=SC2086
  run $args
  want="quill-tif: $what
$try"
  if [ "$got_status" = 2 ] && [ "$got_err" = "$want" ] && [ -z "$got_out" ]; then
    echo "ok   quill-tif.exe $args: exit 2, quill-tif: $what"
  else
    echo "FAIL quill-tif.exe $args: exit $got_status, stderr '$got_err', expected exit 2 and '$want'"
    status=1
  fi
done <<ROWS
--png=out.png $input out.wmf|--png: PNG output is not available in this build
--scale --device-dpi 96 $input out.wmf|--device-dpi describes the native build's reference device; this build uses the screen
--device-bits=8 $input out.wmf|--device-bits describes the native build's reference device; this build uses the screen
--scale --zoom=1/0 $input out.wmf|--zoom wants NUM/DEN, each 1..65535, not '1/0'
--frobnicate $input out.wmf|unrecognized option '--frobnicate'
$input|missing OUTPUT.wmf after '$input'
--all-pages $input out.wmf|--all-pages is for the --out-dir form
--all-pages --page 2 --out-dir out $input|--all-pages converts every image; --page picks one
ROWS
exit $status
