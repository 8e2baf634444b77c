#!/usr/bin/env bash
# cmake --install gives working programs and man pages that render.
#   install_check.sh CMAKE BUILD_DIR EXAMPLE_REQUESTS WORK_DIR
set -u
cmake=$1 build=$2 requests=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
fail=0
if ! "$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  echo "FAIL: cmake --install"; cat "$work/install.log"; exit 1
fi
bin=$prefix/bin man1=$prefix/share/man/man1

"$bin/ptsim" > "$work/usage" 2>&1
status=$?
if [[ $status != 0 || $(cat "$work/usage") != "Usage: $bin/ptsim </path/to/input> </path/to/output> " ]]; then
  echo "FAIL: installed ptsim without arguments: status $status: $(cat "$work/usage")"; fail=1
fi
"$bin/ptsim" "$requests" "$work/result" > /dev/null 2>&1 || { echo "FAIL: installed ptsim"; fail=1; }
"$bin/ptsim-inspect" diff "$requests" "$work/result" "$work/result" > "$work/diff" 2>&1
status=$?
if [[ $status != 0 || $(cat "$work/diff") != "no difference: "* ]]; then
  echo "FAIL: installed ptsim-inspect diff: status $status: $(cat "$work/diff")"; fail=1
fi
# compare runs the installed ptsim-inspect as ptsim's side.
"$bin/ptsim-inspect" compare "$bin/ptsim" "$requests" > "$work/compare" 2>&1
status=$?
if [[ $status != 0 || $(tail -n 1 "$work/compare") != "1 files: 1 same, 0 differ, 0 failed, not sandboxed" ]]; then
  echo "FAIL: installed ptsim-inspect compare: status $status: $(cat "$work/compare")"; fail=1
fi

# The pages are rendered (with man when it is there, else groff) and checked
# for groff's warnings: without groff neither can be done, and the test
# reports itself skipped once the rest has passed.
have_groff=1
command -v groff > /dev/null || have_groff=0
for page in ptsim ptsim-inspect; do
  file=$man1/$page.1
  if [[ ! -f $file ]]; then echo "FAIL: $file not installed"; fail=1; continue; fi
  (( have_groff )) || continue
  if command -v man > /dev/null; then
    MANPAGER=cat MANWIDTH=80 man -l "$file" > "$work/$page.txt" 2> "$work/$page.err"
  else
    groff -man -Tutf8 "$file" > "$work/$page.txt" 2> "$work/$page.err"
  fi
  # Drop overstriking, then look for the page's own name and sections.
  sed 's/.\x08//g' "$work/$page.txt" > "$work/$page.plain"
  for want in "NAME" "$page " "SYNOPSIS" "EXIT STATUS" "EXAMPLES"; do
    if ! grep -q -- "$want" "$work/$page.plain"; then
      echo "FAIL: $page.1 rendered without \"$want\""; fail=1
    fi
  done
  if [[ -s $work/$page.err ]]; then echo "FAIL: $page.1 renders with warnings:"; cat "$work/$page.err"; fail=1; fi
  groff -man -ww -z "$file" 2> "$work/$page.warn"
  if [[ -s $work/$page.warn ]]; then echo "FAIL: groff warns about $page.1:"; cat "$work/$page.warn"; fail=1; fi
done
if (( fail == 0 && ! have_groff )); then
  echo "SKIPPED: groff not found, so the man pages were not rendered; install it with: apt-get install groff-base"
  exit 77
fi
exit $fail
