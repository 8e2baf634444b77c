#!/usr/bin/env bash
# Every man page renders without a warning: groff at its strictest and man
# itself, and every display (.nf, .RS) is closed before the next opens or
# the section ends, so no prose is set as code.  No words run together:
# the font-alternating macros (.BR, .IR, .BI, ...) join their arguments
# with nothing between, so in the source no argument may start with a
# letter or digit after one ending in ; : ! ? or ), nor, in .BR and .RB
# (no placeholder glued to a fixed part there), after one ending in a
# letter or digit; and in the rendered text no letter meets ; ! ? or --
# on both sides, nor a letter follows ")" and a punctuation mark.
# Without groff or man the test fails: it cannot check the pages.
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
  joined=$(python3 - "$page" <<'PY'
import re, sys
ALTERNATING = {".BR", ".RB", ".IR", ".RI", ".BI", ".IB"}

def arguments(text):
    """A macro line's arguments as roff splits them: at unescaped blanks,
    a double-quoted argument whole ("" inside it is one quote)."""
    out, cur, i, quoted, started = [], "", 0, False, False
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur, i, started = cur + text[i:i + 2], i + 2, True
        elif quoted and c == '"' and text[i + 1:i + 2] == '"':
            cur, i = cur + '"', i + 2
        elif quoted and c == '"':
            quoted, i = False, i + 1
        elif quoted:
            cur, i = cur + c, i + 1
        elif c == '"' and not started:
            quoted, started, i = True, True, i + 1
        elif c in " \t":
            if started:
                out.append(cur)
            cur, started, i = "", False, i + 1
        else:
            cur, started, i = cur + c, True, i + 1
    if started:
        out.append(cur)
    return out

def shown(arg):
    """What an argument prints: no zero-width escapes or font changes, a
    special character as a mark that is no letter."""
    arg = re.sub(r"\\[&c]|\\f(\[[^]]*\]|\(..|.)", "", arg)
    arg = re.sub(r"\\\(..|\\\[[^]]*\]", "#", arg)
    return re.sub(r"\\(.)", r"\1", arg)

for n, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    words = line.split(None, 1)
    if len(words) < 2 or words[0] not in ALTERNATING:
        continue
    args = [shown(a) for a in arguments(words[1].rstrip("\n"))]
    for left, right in zip(args, args[1:]):
        if left and right and right[0].isalnum() and (
                left[-1] in ";:!?)" or (words[0] in (".BR", ".RB") and left[-1].isalnum())):
            print(f"{sys.argv[1]}:{n}: {left!r} runs into {right!r}: {line.strip()}")
PY
  )
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2> /dev/null |
             grep -nE '[[:alpha:]][;!?][[:alpha:]]|\)[;:,.][[:alpha:]]|[[:alpha:]]--[[:alpha:]]' |
             sed "s|^|$page: rendered line |")
  for found in "$joined" "$rendered"; do
    [[ -z $found ]] || { echo "FAIL: words run together:"; echo "$found"; fail=1; }
  done
done
exit $fail
