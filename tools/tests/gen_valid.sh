#!/usr/bin/env bash
# ptsim carries out every file gen writes.
#   gen_valid.sh edges PTSIM INSPECT WORK_DIR
#     over many seeds: status 0, and no diagnostics but size errors (so no
#     malformed line, no pid outside -1..2 or op_type outside 0-10, no va or access
#     outside the modelled 8 MiB); or, for the seeds whose first comment says
#     they stop the run, status 255 and the two stopping messages in the base
#     it names
#   gen_valid.sh bench PTSIM INSPECT WORK_DIR
#     the benchmark's profiles: status 0, no diagnostics at all, as many
#     failure lines in the result file as gen --stats announced, and the
#     request mix each profile is meant to have
set -u
mode=$1 ptsim=$2 tool=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
fail=0

# run FILE: ptsim on FILE; sets status, leaves FILE.res, .out and .err.
run() {
  LC_ALL=C "$ptsim" "$1" "$1.res" >"$1.out" 2>"$1.err"
  status=$?
}

edges() {
  for s in $(seq 11 40); do
    LC_ALL=C "$tool" gen --seed "$s" --lines 700 >e.req
    run e.req
    # One seed in three (2, 5, 8, ...) says in its first comment that it
    # stops the run: status 255, and after the size errors (none when the
    # diagnostics stay decimal) the two stopping messages, in that base.
    local first stops=0 want_status=0 base=
    first=$(head -1 e.req)
    [[ $first == *"ends by stopping the run"* ]] && stops=1 want_status=255
    [[ $first == *"diagnostics in hexadecimal"* ]] && base=hex
    [[ $first == *"diagnostics in decimal"* ]] && base=dec
    if (( (s % 3 == 2) != stops )) || { ((stops)) && [[ -z $base ]]; }; then
      echo "FAIL: edges seed $s: first comment: $first"; fail=1
    fi
    if [[ $status != "$want_status" ]]; then
      echo "FAIL: edges seed $s: ptsim status $status: $(grep -v unsupported e.req.err | head -2)"
      fail=1
    fi
    local sizes=e.req.err
    if ((stops)); then
      # The stopping line is the first request after its aim; its op_type
      # is the second field.
      local op want_op want_ret
      op=$(awk '/^# aim unsupported-op_type-(hex|dec)/ { aim = 1; next }
                aim && !/^#/ && !/^\r?$/ { sub(/^[ \t\v\f]+/, ""); split($0, f, /[ \t\v\f\r]+/)
                                          print f[2]; exit }' e.req)
      local sign=1
      [[ $op == -* ]] && sign=-1
      op=$((10#${op#-} * sign))
      if [[ $base == hex ]]; then
        want_op=$(printf '%x' $((op & 0xffffffff))) want_ret=ffffffff
      else
        want_op=$op want_ret=-1
      fi
      if [[ $(tail -2 e.req.err) != "ERROR: unsupported op_type: $want_op"$'\n'"ERROR: req_handler ret: $want_ret" ]]; then
        echo "FAIL: edges seed $s: stopping diagnostics, wanted op_type $want_op, ret $want_ret:"
        tail -2 e.req.err; fail=1
      fi
      head -n -2 e.req.err >e.sizes
      sizes=e.sizes
      if [[ $base == dec && -s e.sizes ]]; then
        echo "FAIL: edges seed $s: size errors in a file whose diagnostics stay decimal"; fail=1
      fi
    fi
    if grep -Ev '^ERROR: unsupported (page|split|promotion) size: [0-9a-f]+$' "$sizes" | grep -q .; then
      echo "FAIL: edges seed $s: diagnostics other than size errors:"
      grep -Ev '^ERROR: unsupported' "$sizes" | head -3
      fail=1
    fi
  done
}

# stat FILE NAME: a count from gen --stats (0 when the line is missing).
stat() {
  local n
  n=$(awk -v name="$2" '$0 ~ "^  " name " " { print $NF }' "$1")
  echo "${n:-0}"
}

bench() {
  for p in mix access empty full; do
    LC_ALL=C "$tool" gen --profile $p --seed 3 --lines 20000 --stats >$p.req 2>$p.stats
    run $p.req
    if [[ $status != 0 || -s $p.req.err ]]; then
      echo "FAIL: $p: ptsim status $status, diagnostics: $(head -2 $p.req.err)"; fail=1
    fi
    want=$(sed -n 's/^expected failure lines: //p' $p.stats)
    got=$(grep -c '^-' $p.req.res)
    [[ $want == "$got" ]] || { echo "FAIL: $p: gen expected $want failure lines, ptsim wrote $got"; fail=1; }
    macc=$(stat $p.stats 'op 10 macc')
    all=$(stat $p.stats 'pid -1 requests')
    case $p in
      # Accesses are most of the mix; every op_type but the two _all ones
      # appears, and pid -1 requests (the shared region) are a few per cent.
      mix)
        ((macc > 10000 && macc < 16000)) || { echo "FAIL: mix: $macc accesses"; fail=1; }
        ((all > 400 && all < 2000)) || { echo "FAIL: mix: $all pid -1 requests"; fail=1; }
        for op in 'op  0 map' 'op  1 swap_in' 'op  2 update_attribute' 'op  3 unmap' \
                  'op  4 swap_out' 'op  6 split' 'op  8 promote'; do
          (($(stat $p.stats "$op") > 0)) || { echo "FAIL: mix: no $op"; fail=1; }
        done ;;
      # Past the set-up (about 3800 maps), most requests are accesses.
      access) ((macc > 12000)) || { echo "FAIL: access: $macc accesses"; fail=1; } ;;
      # Cheap requests: accesses, swaps, updates, remaps; no huge pages.
      # full's set-up takes 6156 of its lines.
      empty|full)
        least=9000
        [[ $p == full ]] && least=6000
        ((macc > least)) || { echo "FAIL: $p: $macc accesses"; fail=1; }
        (($(stat $p.stats 'op  6 split') == 0)) || { echo "FAIL: $p: splits"; fail=1; } ;;
    esac
  done
  # full maps every lv2 entry of every process first.
  [[ $(grep -c '^[0-2] 0 1000 ' full.req) -ge 6144 ]] || { echo "FAIL: full: not every page mapped"; fail=1; }
}

case $mode in
  edges) edges ;;
  bench) bench ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
exit $fail
