#!/usr/bin/env bash
# Across a few seeds, the edges profile makes ptsim print every message and
# reach every corner of the table below, each checked against what ptsim
# actually wrote: its trace, its diagnostics, its result file, or (for the
# number forms and line kinds) the request file itself.
#   gen_coverage.sh PTSIM INSPECT TESTS_DIR WORK_DIR [SEEDS [LINES]]
# Prints the count of every row per seed; fails if a row has none at all.
set -u
ptsim=$1 inspect=$2 tests=$3 work=$4
seeds=${5:-1 2 3} lines=${6:-3000}
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
fail=0

: >trace.rec; : >diag.rec; : >result.lines; : >request.lines
for s in $seeds; do
  LC_ALL=C "$inspect" gen --seed "$s" --lines "$lines" >"e$s.req" || { echo "FAIL: gen seed $s"; exit 1; }
  LC_ALL=C "$ptsim" "e$s.req" "e$s.res" >"e$s.out" 2>"e$s.err"
  status=$?
  LC_ALL=C "$ptsim" "e$s.req" "e$s.res2" >"e$s.merged" 2>&1
  if [[ $status != 0 ]]; then
    echo "FAIL: seed $s: ptsim exited with status $status"; head -3 "e$s.err"; fail=1
  fi
  # Size errors are the only diagnostics of an edges file, and go to
  # standard error only; the awk script relies on that to tell them apart.
  if grep -Ev '^ERROR: unsupported (page|split|promotion) size: [0-9a-f]+$' "e$s.err" | head -3 | grep -q .; then
    echo "FAIL: seed $s: unexpected diagnostics:"; grep -Ev '^ERROR: unsupported' "e$s.err" | head -3
    fail=1
  fi
  if grep -q '^ERROR: unsupported' "e$s.out"; then
    echo "FAIL: seed $s: a diagnostic in the trace"; fail=1
  fi
  for kind in trace diagnostics; do
    awk -v seed="$s" -v kind=$kind -f "$tests/gen_records.awk" "e$s.req" "e$s.merged" \
      >>"$([[ $kind == trace ]] && echo trace.rec || echo diag.rec)" || fail=1
  done
  sed "s/^/S$s /" "e$s.res" >>result.lines
  sed "s/^/S$s /" "e$s.req" >>request.lines
done

# where ;; corner ;; extended regular expression.  Trace and diagnostics
# rows match one request's record (see gen_records.awk):
#   S<seed> REQ <line> |AIM <aim> |TAGS <tags> |PREV <line> |OUT <header> | <line> | ...
# result and request rows match one line of those files; there ^ stands for
# the line's start.  <TAB>, <VT> and <CR> stand for those characters.
read -r -d '' TABLE <<'EOF'
trace;;swap-in refusal 326 (huge page valid);;handle_swap_in:326 ERROR\.
trace;;swap-in refusal 337 (lv1 invalid);;handle_swap_in:337 ERROR\.
trace;;swap-in refusal 342 (page valid);;handle_swap_in:342 ERROR\.
trace;;326 in hexadecimal (146): process 0's message left the trace hex;;invalid lv0 at va: [0-9a-f]+ \| handle_swap_in:146 ERROR\.
trace;;337 in hexadecimal (151);;invalid lv0 at va: [0-9a-f]+ \| handle_swap_in:151 ERROR\.
trace;;342 in hexadecimal (156);;invalid lv0 at va: [0-9a-f]+ \| handle_swap_in:156 ERROR\.
trace;;swap-in refusal in decimal after a request that left the trace hex;;\|PREV (access OK, pa: 0x|report op_type [0-9] ret f).*handle_swap_in:3(26|37|42) ERROR\.
trace;;split refusal 516;;do_split_hugepage:516 ERROR\.
trace;;promotion refusal 442 (page not valid) with its index;;do_promote:442 ERROR\.[0-9]+( |$)
trace;;442 index of 10 or more (decimal and hex differ);;do_promote:442 ERROR\.[1-9][0-9]+( |$)
trace;;442 index in block 1-3;;do_promote:442 ERROR\.(5[1-9][0-9]|[6-9][0-9][0-9]|1[0-9][0-9][0-9]|20[0-4][0-9])( |$)
trace;;442 right after a request that left the trace hex;;\|PREV (access OK, pa: 0x|report op_type [0-9] ret f).*do_promote:442 ERROR\.[1-9][0-9]+
trace;;promotion refusal 446 (frames not consecutive);;do_promote:446 ERROR\.
trace;;446 where the frames reach the 44-bit limit;;\|AIM promote-446-at-frame-limit .*do_promote:446 ERROR\.
trace;;promotion refusal 457 (an accessed page);;\|AIM promote-457-accessed-page .*do_promote:457 ERROR\.
trace;;457 (other permissions);;\|AIM promote-457-other-permissions .*do_promote:457 ERROR\.
trace;;promotion accepted, pages differing in w;;\|AIM promote-mixed-w .*report op_type 8 ret 0$
trace;;promotion accepted, first page without w;;\|AIM promote-mixed-w-first-page-without-w .*report op_type 8 ret 0$
trace;;the merged huge page lacks w: a write is refused;;\|AIM write-to-promoted-page-without-w .*huge page check lv1 pte [0-9a-f]+ err (fffffffc|ffffffec)
trace;;promotion over a huge page, from the block's leaves;;\|AIM promote-over-huge-page .*report op_type 8 ret 0$
trace;;promote_all reports each refused block, returns 0;;op_type: 9 \| do_promote:4[0-9]+ ERROR.*report op_type 9 ret 0$
trace;;split of a fresh table (no lv0) succeeds;;\|AIM fresh-split .*report op_type 6 ret 0$
trace;;split of a swapped-out huge page;;\|AIM split-swapped-out-huge .*report op_type 6 ret 0$
trace;;split of an all-zero lv1 entry;;\|AIM split-zero-entry .*report op_type 6 ret 0$
trace;;split wrapping past the 44-bit frame limit;;\|AIM split-wraps-at-frame-limit .*report op_type 6 ret 0$
trace;;split_all with pid -1;;^S[0-9]+ REQ *-0*1[[:space:]]+0*7[[:space:]].*report op_type 7 ret 0$
trace;;swap-in: invalid lv0;;op_type: 1 \| .*ERROR: invalid lv0 at va: [0-9a-f]+
trace;;swap-out: invalid lv0;;op_type: 4 \| .*ERROR: invalid lv0 at va: [0-9a-f]+
trace;;access: invalid lv0;;op_type: 10 \| .*ERROR: invalid lv0 at va: [0-9a-f]+ \| cur_va
trace;;all three processes without lv0 (ret -3 in hex);;ERROR: invalid lv0 at va: [0-9a-f]+ \| ERROR: invalid lv0 at va: [0-9a-f]+ \| ERROR: invalid lv0 at va: [0-9a-f]+ \| report op_type [14] ret fffffffd$
trace;;swap-out: invalid lv1;;op_type: 4 \| .*ERROR: invalid lv1 at va: [0-9a-f]+
trace;;access: invalid lv1;;op_type: 10 \| .*ERROR: invalid lv1 at va: [0-9a-f]+ \| cur_va
trace;;swap-out with pid -1: success, silent failure, message (ret -2 in hex);;\|AIM swap-out-all-three-outcomes .*invalid lv1 at va: [0-9a-f]+ \| report op_type 4 ret fffffffe$
trace;;swap-in of a huge entry that v does not make a leaf: silent, ret -1 decimal;;\|AIM swap-in-huge-not-leaf .*op_type: 1 \| report op_type 1 ret -1$
trace;;swap-in of a never-mapped slot succeeds;;\|AIM swap-in-never-mapped-slot .*report op_type 1 ret 0$
trace;;swap-in restores a swapped-out page;;\|AIM swap-in-swapped-out-page .*report op_type 1 ret 0$
trace;;swap-out of a 4 KiB page in a huge page: silent;;\|AIM swap-out-4k-in-huge-page .*op_type: 4 \| report op_type 4 ret -1$
trace;;swap-out of a huge size over a table: silent;;\|AIM swap-out-huge-size-over-table .*op_type: 4 \| report op_type 4 ret -1$
trace;;swap-out of an invalid 4 KiB page: silent;;\|AIM swap-out-invalid-4k .*op_type: 4 \| report op_type 4 ret -1$
trace;;reclaim evicts a page written (d) but not read (a);;\|AIM access-after-reclaim .*check lv2 pte [0-9a-f]*[89a-f][02468ace] err ffffffff
trace;;map trailer in hex after the map's lines (ret ffffffff);;\|AIM map-onto-mapped-page .*lv1 [0-9a-f]+ \| report op_type 0 ret ffffffff$
trace;;pid -1 map mapped in two processes (ret fffffffe);;\|AIM map-all-mapped-in-two .*report op_type 0 ret fffffffe$
trace;;map over frame 0 succeeds;;\|AIM map-over-frame-0 .*lv2 [0-9a-f]+ \| report op_type 0 ret 0$
trace;;map onto a swapped-out page is refused;;\|AIM map-onto-swapped-out-page .*report op_type 0 ret ffffffff$
trace;;huge map over a table pointer;;\|AIM map-huge-over-table .*lv1 [0-9a-f]+ \| report op_type 0 ret 0$
trace;;4 KiB map over a huge page;;\|AIM map-4k-over-huge .*report op_type 0 ret
trace;;map of a frame within 511 of the 44-bit limit (huge);;\| lv1 3ffffffff[89a-f][0-9a-f]{4} \|
trace;;map of the last 44-bit frame (4 KiB);;\| lv2 3ffffffffffc[0-9a-f]{2} \|
trace;;map of a pa above bit 55 (cut to 44-bit frame);;\|TAGS[^|]* pa-above-56-bits.*report op_type 0 ret 0$
trace;;map of a pa with low bits set (dropped);;\|TAGS[^|]* pa-low-bits.*report op_type 0 ret 0$
trace;;unmap of an empty entry (ret ffffffff);;\|AIM unmap-empty-entry .*report op_type 3 ret ffffffff$
trace;;pid -1 unmap of three empty entries (ret fffffffd);;\|AIM unmap-empty-entry .*report op_type 3 ret fffffffd$
trace;;unmap of a swapped-out page;;\|AIM unmap-swapped-out-page .*lv2 0 \| report op_type 3 ret 0$
trace;;unmap of a huge size over a table pointer;;\|AIM unmap-huge-size-over-table .*lv1 0 \| report op_type 3 ret 0$
trace;;update of a never-mapped 4 KiB slot;;lv2 attr 0 --> [0-9a-f]+
trace;;update of a never-mapped lv1 entry;;lv1 attr 0 --> [0-9a-f]+
trace;;update of a swapped-out page (old byte without v);;\|AIM update-swapped-out-page .*lv2 attr [0-9a-f]*[02468ace] --> [0-9a-f]*[13579bdf] \|
trace;;update to r, w, x clear;;lv2 attr [0-9a-f]+ --> 1?1 \|
trace;;access of the huge page an update left at frame 0;;\|AIM access-huge-at-frame-0 .*huge page check lv1 pte [0-9a-f]{1,2} err
trace;;4 KiB access succeeds;;check lv2 pte [0-9a-f]+ err 0 \| cur_va [0-9a-f]+ \| access OK
trace;;4 KiB access: no translation;;check lv2 pte [0-9a-f]+ err ffffffff
trace;;4 KiB access: read refused (-2);;check lv2 pte [0-9a-f]+ err fffffffe
trace;;4 KiB access: write refused (-4);;check lv2 pte [0-9a-f]+ err fffffffc
trace;;4 KiB access: exec refused (-8);;check lv2 pte [0-9a-f]+ err fffffff8
trace;;4 KiB access: user refused (-16);;check lv2 pte [0-9a-f]+ err fffffff0
trace;;4 KiB access: two kinds refused;;check lv2 pte [0-9a-f]+ err ffffff(e[0-9a-f]|f[2-69a-d])
trace;;huge access succeeds;;huge page check lv1 pte [0-9a-f]+ err 0 \| cur_va [0-9a-f]+ \| access OK
trace;;huge access refused;;huge page check lv1 pte [0-9a-f]+ err f+[0-9a-f]
trace;;access failed err in decimal;;access failed err: -(1|2|4|8|16)$
trace;;valid entry without r, w, x translated like a leaf;;check lv2 pte [0-9a-f]*1 err 0 \|
trace;;entry without r, w, x, access asking nothing succeeds;;\|AIM access-entry-without-rwx-no-kinds .*check lv2 pte 1 err 0
trace;;physical address 0 traced as 0x0;;access OK, pa: 0x0( |$)
trace;;second page fails after the first succeeded;;err 0 \| cur_va [0-9a-f]+ \| cur_va [0-9a-f]+ \| .*access failed err
trace;;access ending on a page boundary: page past the end walked, mapped;;\|TAGS end=page( [^|]*)? walked-through-end.*access OK
trace;;access ending on a page boundary: page past the end unmapped;;\|TAGS[^|]* end=page( |\|).*err 0 \| cur_va .*access failed
trace;;access ending just past a page boundary;;\|TAGS[^|]* end=page\+1.*access (OK|failed)
trace;;access ending just before a page boundary;;\|TAGS[^|]* end=page-1.*access (OK|failed)
trace;;access ending on a block boundary, next block walked;;\|TAGS end=page end=block( [^|]*)? walked-through-end.*access OK
trace;;access ending on a block boundary, next block's lv1 invalid;;\|TAGS[^|]* end=block( |\|).*invalid lv1 at va: [0-9a-f]*[2460]00000 \| access failed
trace;;access ending just past a block boundary;;\|TAGS[^|]* end=block\+1.*access (OK|failed)
trace;;access ending just before a block boundary;;\|TAGS[^|]* end=block-1.*access (OK|failed)
trace;;access ending at the model's last byte;;\|TAGS[^|]* end=model-end.*access OK
trace;;access of size 0 walks one page;;\|TAGS[^|]* size=0.*err 0 \| cur_va [0-9a-f]+ \| access OK
trace;;huge frame's low bits meet the va's: pa ORs them, not adds;;\|TAGS[^|]* huge-frame-bits-meet-va pa-ors-them.*access OK
trace;;access at the last 44-bit frame;;access OK, pa: 0xf{11}[0-9a-f]{3}( |$)
trace;;op_type 10 header in decimal after a request that left the trace hex;;\|PREV access OK, pa: 0x[0-9a-f]+ \|OUT  --- op_type: 10 \|
trace;;trailer ret -1 in decimal after a request that left the trace hex;;\|PREV (access OK, pa: 0x|report op_type [0-9] ret f).*report op_type [0-9] ret -1$
trace;;pid -1 size error: ret -3 in decimal;;report op_type [0-9] ret -3$
trace;;swap_out_all traces nothing and returns 0;;op_type: 5 \| report op_type 5 ret 0$
diagnostics;;unsupported page size: map;;op_type: 0 \| ERROR: unsupported page size: 
diagnostics;;unsupported page size: swap_in;;op_type: 1 \| ERROR: unsupported page size: 
diagnostics;;unsupported page size: update_attribute;;op_type: 2 \| ERROR: unsupported page size: 
diagnostics;;unsupported page size: unmap;;op_type: 3 \| ERROR: unsupported page size: 
diagnostics;;unsupported page size: swap_out;;op_type: 4 \| ERROR: unsupported page size: 
diagnostics;;unsupported split size: split;;op_type: 6 \| ERROR: unsupported split size: 
diagnostics;;unsupported split size: split_all;;op_type: 7 \| ERROR: unsupported split size: 
diagnostics;;unsupported promotion size: promote;;op_type: 8 \| ERROR: unsupported promotion size: 
diagnostics;;unsupported promotion size: promote_all;;op_type: 9 \| ERROR: unsupported promotion size: 
diagnostics;;a split refuses the huge size;;unsupported split size: 200000( |$)
diagnostics;;a promotion refuses the 4 KiB size;;unsupported promotion size: 1000( |$)
diagnostics;;size 0;;unsupported (page|split|promotion) size: 0( |$)
diagnostics;;a 64-bit size;;unsupported (page|split|promotion) size: f{16}( |$)
diagnostics;;pid -1: one diagnostic per process;;size: [0-9a-f]+ \| ERROR: unsupported [a-z]+ size: [0-9a-f]+ \| ERROR: unsupported
result;;access succeeded: 0 and the pa;;^0 0x[0-9a-f]+$
result;;access refused: -2;;^-2$
result;;access refused: -4;;^-4$
result;;access refused: -8;;^-8$
result;;access refused: -16;;^-16$
result;;access refused: several kinds (-24, -30, ...);;^-(6|10|12|14|18|20|22|24|26|28|30)$
result;;a failed request, or an access without translation: -1;;^-1$
request;;0x prefix;;[[:space:]]0x[0-9a-fA-F]
request;;0X prefix;;[[:space:]]0X[0-9a-fA-F]
request;;upper-case hex digits;;[[:space:]](0[xX])?[0-9]*[A-F][0-9A-F]*([[:space:]]|$)
request;;hex with leading zeros;;[[:space:]](0[xX])?0[0-9a-fA-F]+([[:space:]]|$)
request;;decimal with leading zeros;;^[[:space:]]*-?0[0-9]+[[:space:]]|^[[:space:]]*-?[0-9]+[[:space:]]+0[0-9]+([[:space:]]|$)
request;;op_type 10 written with a leading zero (not octal);;^[[:space:]]*-?[0-9]+[[:space:]]+0+10([[:space:]]|$)
request;;tab between fields;;[0-9a-fA-F]<TAB>
request;;vertical tab between fields;;[0-9a-fA-F]<VT>
request;;run of blanks between fields;;[0-9a-fA-F]  +[0-9a-fA-F-]
request;;white space before the pid;;^[ <TAB>]+-?[0-9]
request;;fields after the last one (op_type 5, 7, 9);;^[[:space:]]*-?0*[0-2][[:space:]]+(0*5|0*7[[:space:]]+[^[:space:]]+|0*9[[:space:]]+[^[:space:]]+[[:space:]]+[01])[[:space:]]+[^[:space:]]
request;;words after the last field;;(ignored words|# not a comment)
request;;CRLF request line;;^[^#].*<CR>$
request;;comment;;^#
request;;comment that looks like a request;;^#-?[0-9]
request;;CRLF comment;;^#.*<CR>$
request;;empty line;;^$
EOF

# Every op_type with pid -1 and with one process.
for op in 0 1 2 3 4 5 6 7 8 9 10; do
  TABLE+=$'\n'"request;;op_type $op with pid -1;;^[[:space:]]*-0*1[[:space:]]+0*$op([[:space:]]|\$)"
  TABLE+=$'\n'"request;;op_type $op with one process;;^[[:space:]]*0*[0-2][[:space:]]+0*$op([[:space:]]|\$)"
done

printf '%-72s %-11s %s\n' "corner" "where" "count per seed ($seeds)"
rows=0
while IFS= read -r row; do
  [[ -z $row ]] && continue
  where=${row%%;;*} rest=${row#*;;}
  name=${rest%%;;*} pat=${rest#*;;}
  pat=${pat//<TAB>/$'\t'} pat=${pat//<VT>/$'\v'} pat=${pat//<CR>/$'\r'}
  case $where in
    trace) file=trace.rec ;;
    diagnostics) file=diag.rec ;;
    result) file=result.lines ;;
    request) file=request.lines ;;
    *) echo "bad row: $row"; exit 1 ;;
  esac
  # In result and request rows ^ is the line's start, after the seed tag.
  if [[ $where == result || $where == request ]]; then
    [[ $pat == ^* ]] && pat="^S[0-9]+ ${pat#^}"
    pat=${pat//'|^'/'|^S[0-9]+ '}
  fi
  counts=$(LC_ALL=C grep -E -- "$pat" "$file" | cut -d' ' -f1 | sort | uniq -c |
           awk '{ c[$2] = $1 } END { for (s in c) print s, c[s] }')
  line="" total=0
  for s in $seeds; do
    n=$(awk -v s="S$s" '$1 == s { print $2 }' <<<"$counts")
    n=${n:-0}
    line+="$n "
    total=$((total + n))
  done
  rows=$((rows + 1))
  printf '%-72s %-11s %s\n' "$name" "$where" "$line"
  if ((total == 0)); then
    echo "FAIL: no request of the edges files reaches: $name ($where: $pat)"
    fail=1
  fi
done <<<"$TABLE"
echo "$rows corners over seeds $seeds, $lines request lines each"
exit $fail
