#!/usr/bin/env bash
# Across a few seeds, the edges profile reaches every corner `cover` knows
# but the one no edges file can reach by construction and the few no aim
# of the profile is made for, every `# aim NAME` names one of cover's
# corners, and ptsim carries
# each file to its end with status 0, its only diagnostics size errors on
# standard error; or, in a file whose first comment says it stops the run,
# stops it with status 255 and the two stopping messages.  Seeds 2 and 5
# stop it, with the diagnostics in hexadecimal and in decimal.
#   gen_coverage.sh PTSIM INSPECT TESTS_DIR WORK_DIR [SEEDS [LINES]]
# Prints cover's table over all the seeds; fails if a corner is missing that
# is not in UNREACHABLE below, or if one listed there is reached.
set -u
ptsim=$1 inspect=$2 work=$4
seeds=${5:-1 2 3 5} lines=${6:-3000}
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
fail=0

# An edges file ends with a line feed.
UNREACHABLE="form-no-final-lf"
# Conditions no aim of the profile is made for (adding one would change the
# bytes of every seed's file): a huge page kept by the reclaim pass with a
# and d both set, a promotion refused where only a later page lacks r or
# only a later page lacks d, and frames ending exactly at 2^44 - 1 in a
# split or an accepted promotion.  A seed may still reach them by chance.
NOT_AIMED="swap_out_all-keeps-huge-accessed-dirty promote-457-later-page-without-r
promote-457-later-page-without-d split-frame-limit promote-frame-limit"

files=()
for s in $seeds; do
  LC_ALL=C "$inspect" gen --seed "$s" --lines "$lines" >"e$s.req" || { echo "FAIL: gen seed $s"; exit 1; }
  LC_ALL=C "$ptsim" "e$s.req" "e$s.res" >"e$s.out" 2>"e$s.err"
  status=$?
  want=0 err=e$s.err
  if [[ $(head -1 "e$s.req") == *"ends by stopping the run"* ]]; then
    want=255
    head -n -2 "e$s.err" >"e$s.sizes" && err=e$s.sizes
    if ! tail -1 "e$s.err" | grep -Eq '^ERROR: req_handler ret: (-1|ffffffff)$'; then
      echo "FAIL: seed $s: no stopping message at the end of the diagnostics"; fail=1
    fi
  fi
  if [[ $status != "$want" ]]; then
    echo "FAIL: seed $s: ptsim exited with status $status, wanted $want"; head -3 "e$s.err"; fail=1
  fi
  # Size errors are the only other diagnostics of an edges file, and go to
  # standard error only.
  if grep -Ev '^ERROR: unsupported (page|split|promotion) size: [0-9a-f]+$' "$err" | head -3 | grep -q .; then
    echo "FAIL: seed $s: unexpected diagnostics:"; grep -Ev '^ERROR: unsupported' "$err" | head -3
    fail=1
  fi
  if grep -q '^ERROR: unsupported' "e$s.out"; then
    echo "FAIL: seed $s: a diagnostic in the trace"; fail=1
  fi
  files+=("e$s.req")
done

LC_ALL=C "$inspect" cover "${files[@]}" || { echo "FAIL: cover exited with status $?"; fail=1; }
missing=$(LC_ALL=C "$inspect" cover --missing "${files[@]}" | sed '$d' | awk '{ print $1 }')
for name in $missing; do
  if ! grep -qw -- "$name" <<<"$UNREACHABLE $NOT_AIMED"; then
    echo "FAIL: no request of the edges files reaches: $name"; fail=1
  fi
done
for name in $UNREACHABLE; do
  if ! grep -qxF -- "$name" <<<"$missing"; then
    echo "FAIL: an edges file reaches $name, which it should not be able to"; fail=1
  fi
done
# One vocabulary: an aim names the corner it aims at, so that a corner can
# be found in a generated file with grep.
LC_ALL=C "$inspect" cover --help | awk '/^  [a-z]/ { print $1 }' | sort -u >corners
cat "${files[@]}" | tr -d '\r' | sed -n 's/^# aim //p' | sort -u >aims
if comm -23 aims corners | grep -q .; then
  echo "FAIL: aims that name no corner:"; comm -23 aims corners | head -5; fail=1
fi
echo "seeds $seeds, $lines request lines each"
exit $fail
