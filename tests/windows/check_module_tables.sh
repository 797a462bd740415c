#!/usr/bin/env bash
# Reads the export and import tables of the Windows module and host program and
# fails on anything but: the module exports GetFilterInfo @1, GetFilterPref @2,
# ImportGR @3 by name, and both import only system DLLs.
#   check_module_tables.sh quill_tif.flt quill-tif.exe
set -euo pipefail
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
allowed='^(KERNEL32|GDI32|USER32|msvcrt|ADVAPI32|ntdll)\.dll$'
status=0

check_imports() {
  local file=$1 dll
  while read -r dll; do
    if ! grep -qiE "$allowed" <<<"$dll"; then
      echo "FAIL $file imports $dll, which is not a system DLL"
      status=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
}

module=$1
check_imports "$module"
# "[Ordinal/Name Pointer] Table" lists "[index] name" with ordinal = base + index.
exports=$("$objdump" -p "$module" | awk '/Ordinal\/Name Pointer/{t=1;next} t&&/^[ \t]*\[/{gsub(/[][]/," "); print $1+1, $2; next} {t=0}')
expected=$'1 GetFilterInfo\n2 GetFilterPref\n3 ImportGR'
if [ "$exports" != "$expected" ]; then
  echo "FAIL $module exports by name: $(echo $exports), expected: $(echo $expected)"
  status=1
fi
# Ordinals: the name table's entries map to ordinals base+index; check the base
# is 1 and there are exactly three entries in name order.
base=$("$objdump" -p "$module" | sed -n 's/^Ordinal Base\s*//p' | tr -d '[:space:]')
count=$("$objdump" -p "$module" | grep -c '+base\[' || true)
if [ "$base" != "1" ] || [ "$count" != "3" ]; then
  echo "FAIL $module ordinal base $base with $count exports, expected base 1 with 3"
  status=1
fi
shift
for f in "$@"; do check_imports "$f"; done
[ $status -eq 0 ] && echo "module tables: exports and imports as expected"
exit $status
