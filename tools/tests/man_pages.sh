#!/usr/bin/env bash
# Every man page renders without a warning: groff at its strictest and man
# itself, and every display (.nf, .RS) is closed before the next opens or
# the section ends, so no prose is set as code.  Without groff or man the
# test fails: it cannot check the pages.
#   man_pages.sh MAN_DIR
set -u
dir=$1
fail=0
for tool in groff man; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (apt-get install groff man-db)"; exit 1; }
done
pages=("$dir"/*.[1-9])
[[ -e ${pages[0]} ]] || { echo "FAIL: no man pages in $dir"; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 groff -ww -z -man "$page" 2>&1)
  [[ -z $warnings ]] || { echo "FAIL: groff -ww on $page:"; echo "$warnings"; fail=1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
  [[ -z $warnings ]] || { echo "FAIL: man --warnings on $page:"; echo "$warnings"; fail=1; }
  problems=$(awk '
    /^\.nf/ { if (nf) print FILENAME ":" FNR ": .nf inside a display opened at line " nf; nf = FNR }
    /^\.fi/ { if (!nf) print FILENAME ":" FNR ": .fi with no .nf"; nf = 0 }
    /^\.RS/ { if (rs) print FILENAME ":" FNR ": .RS inside an indent opened at line " rs; rs = FNR }
    /^\.RE/ { if (!rs) print FILENAME ":" FNR ": .RE with no .RS"; rs = 0 }
    /^\.(SH|SS|TH)/ {
      if (nf) print FILENAME ":" FNR ": section begins inside a display opened at line " nf
      if (rs) print FILENAME ":" FNR ": section begins inside an indent opened at line " rs
      nf = 0; rs = 0
    }
    END {
      if (nf) print FILENAME ": display opened at line " nf " never closed"
      if (rs) print FILENAME ": indent opened at line " rs " never closed"
    }' "$page")
  [[ -z $problems ]] || { echo "FAIL: unclosed displays:"; echo "$problems"; fail=1; }
done
exit $fail
