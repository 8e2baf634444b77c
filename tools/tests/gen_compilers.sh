#!/usr/bin/env bash
# gen writes the same bytes for the same seed whichever compiler built it:
# this build's gen (clang++) against a g++ build's, for a table of
# profiles, seeds and line counts, request file and --stats alike.  C++
# leaves the order of a call's arguments unspecified, and g++ and clang++
# pick different ones, so a request whose fields take two random draws
# shows up here as a different file.
#   gen_compilers.sh INSPECT GXX_INSPECT SOURCE_DIR WORK_DIR
# Without the g++ build (the release build, ./build), or with one older
# than the generator's sources, it reports itself skipped (status 77).
set -u
tool=$1 gxx=$2 src=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1

skip() { echo "SKIP: $*"; exit 77; }
[[ -x $gxx ]] || skip "no g++ build of ptsim-inspect at $gxx (cmake --workflow --preset test builds it)"
# The bytes of a clang++ object name its compiler; a g++ one's never do.
grep -aq 'clang version' "$gxx" && skip "$gxx was built by clang++, not g++"
newer=$(find "$src/tools/inspect/gen" -newer "$gxx" -name '*.[ch]*' | head -1)
[[ -z $newer ]] || skip "$gxx is older than $newer: rebuild it (cmake --build build)"

# profile seeds lines: seeds 2, 5, 8 and 11 are the four ways an edges file
# stops the run; access reaches its accesses only after filling the tables.
cases=(
  "edges 1-12 3000"
  "edges 13 20000"
  "mix 1-4 3000"
  "access 1-2 20000"
  "empty 1 3000"
  "full 1 3000"
)
fail=0 files=0
for row in "${cases[@]}"; do
  read -r profile seeds lines <<<"$row"
  for seed in $(seq "${seeds%-*}" "${seeds#*-}"); do
    args=(gen --profile "$profile" --seed "$seed" --lines "$lines" --stats)
    timeout 60 "$tool" "${args[@]}" >clang.req 2>clang.err
    s1=$?
    timeout 60 "$gxx" "${args[@]}" >gxx.req 2>gxx.err
    s2=$?
    files=$((files + 1))
    what=()
    [[ $s1 == "$s2" ]] || what+=("status $s1 vs $s2")
    cmp -s clang.req gxx.req || what+=("request file")
    cmp -s clang.err gxx.err || what+=("--stats")
    if ((${#what[@]})); then
      echo "FAIL: ${args[*]}: clang++ and g++ builds differ: ${what[*]}"
      diff clang.req gxx.req | head -4
      fail=1
    fi
  done
done
echo "$files files compared"
exit $fail
