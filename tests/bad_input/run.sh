#!/usr/bin/env bash
# Bad input: one row per class of malformed or out-of-model request line.
#   run.sh --list                 names of the rows
#   run.sh PTSIM WORK_DIR ROW     runs one row
#
# Unless a row says otherwise, the request file is PREFIX (a comment, one
# 4 KiB map of va 0 to 0x3000 in process 0, an empty line) followed by the
# row's lines, so the line under test is line 4 and the result file must
# still hold the map's block.  Every expected byte below is derived by hand:
#   the map's block:  9, then 0 0 / 0 0 / 1 0xc07 for process 0 (leaf 0xc07 at
#                     index 0) and six lines 0 0;
#   its trace:        an empty line, the header, lv0 1, lv1 1, lv2 c07 and the
#                     trailer, the trace left hexadecimal.
# A refused line traces nothing, writes nothing to the result file and stops
# the run with status 255: the line after it (an unmap that would change the
# tables) must not be read.
set -u

PREFIX=$'# one mapped page, then the line under test\n0 0 1000 0 3000 1 1 0 0\n\n'
P_RES=$'9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n'
P_OUT=$'\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n'
# Every table without a leaf: what an unmap of the only page leaves.
EMPTY_RES=$'9\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n'
UNMAP_OUT=$'\n --- op_type: 3\nlv0 1\nlv1 1\nlv2 0\nreport op_type 3 ret 0\n'
# A 4-byte read of va 0 in process 0: proof that the run went on and that
# the mapped page is as the map left it (pa 0x3000).
READ=$'0 10 4 0 1 0 0 0\n'
READ_RES=$'0 0x3000\n'
READ_OUT=$'\n --- op_type: 10\nlv0 1\nlv1 1\ncheck lv2 pte c07 err 0\ncur_va 0\naccess OK, pa: 0x3000\n'
# The same read once the page is unmapped.
READ_GONE_RES=$'-1\n'
READ_GONE_OUT=$'\n --- op_type: 10\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\ncur_va 0\naccess failed err: -1\n'
STOP=$'ERROR: req_handler ret: -1\n'
NEXT='0 3 1000 0\n'  # never read after a refusal

# Refused lines: name | the line (printf %b escapes) | the diagnostic after
# "ERROR: line 4: " (the reason and the line quoted, control bytes as \xNN).
REFUSED_TABLE=$(cat <<'TABLE'
missing_op_type|0|missing op_type: "0"
missing_map_u|0 0 1000 0 3000 1 1 0|missing u: "0 0 1000 0 3000 1 1 0"
missing_split_all_size|2 7|missing size: "2 7"
missing_promote_all_flag|-1 9 200000|missing flag: "-1 9 200000"
missing_macc_user|0 10 4 0 1 0 0|missing user: "0 10 4 0 1 0 0"
pid_not_decimal|x 5|pid is not a 32-bit decimal integer: "x 5"
pid_hexadecimal|0x1 5|pid is not a 32-bit decimal integer: "0x1 5"
pid_quote_backslash|x"\\ 5|pid is not a 32-bit decimal integer: "x\"\\ 5"
op_type_not_decimal|0 five|op_type is not a 32-bit decimal integer: "0 five"
op_type_trailing_letter|0 5x|op_type is not a 32-bit decimal integer: "0 5x"
size_not_hex|0 3 10g0 0|size is not a 64-bit hexadecimal number: "0 3 10g0 0"
va_negative|0 4 1000 -1|va is not a 64-bit hexadecimal number: "0 4 1000 -1"
va_prefix_only|0 1 1000 0x|va is not a 64-bit hexadecimal number: "0 1 1000 0x"
pa_not_hex|0 0 1000 0 3000h 1 1 0 0|pa is not a 64-bit hexadecimal number: "0 0 1000 0 3000h 1 1 0 0"
size_over_64_bits|0 3 10000000000000000 0|size is not a 64-bit hexadecimal number: "0 3 10000000000000000 0"
va_over_64_bits_0x|0 3 1000 0x1ffffffffffffffff|va is not a 64-bit hexadecimal number: "0 3 1000 0x1ffffffffffffffff"
pid_over_32_bits|2147483648 5|pid is not a 32-bit decimal integer: "2147483648 5"
op_type_over_32_bits|0 4294967306|op_type is not a 32-bit decimal integer: "0 4294967306"
op_type_under_32_bits|0 -2147483649|op_type is not a 32-bit decimal integer: "0 -2147483649"
bool_map_r_2|0 0 1000 0 3000 2 1 0 0|r is not 0 or 1: "0 0 1000 0 3000 2 1 0 0"
bool_update_u_01|0 2 1000 0 1 1 0 01|u is not 0 or 1: "0 2 1000 0 1 1 0 01"
bool_macc_write_word|0 10 4 0 1 true 0 0|write is not 0 or 1: "0 10 4 0 1 true 0 0"
promote_flag_2|0 8 200000 0 2|flag is not 0 or 1: "0 8 200000 0 2"
promote_flag_0x1|0 8 200000 0 0x1|flag is not 0 or 1: "0 8 200000 0 0x1"
promote_all_flag_a|-1 9 200000 a|flag is not 0 or 1: "-1 9 200000 a"
white_space_only| \t  |line holds only white space: " \x09  "
white_space_and_cr| \r|line holds only white space: " \x0d"
hash_after_blanks|  # not a comment|a comment's # must be in the first column: "  # not a comment"
pid_3|3 5|pid is not -1, 0, 1 or 2: "3 5"
pid_minus_2|-2 0 1000 0 3000 1 1 0 0|pid is not -1, 0, 1 or 2: "-2 0 1000 0 3000 1 1 0 0"
nul_in_field|0 3\x00 1000 0|op_type is not a 32-bit decimal integer: "0 3\x00 1000 0"
TABLE
)

# ---- Rows that need more than the refused-line shape ----------------------
# Each sets: body (printf %b text after PREFIX, or whole file with
# no_prefix=1), status, err, res, out.  gen, when set, is a command that
# writes the request file itself (for the 10 MB lines).

# The design's own refusal of an op code: header traced first.
row_op_type_12() {
  body="0 12\n$NEXT" status=255
  err=$'ERROR: unsupported op_type: 12\n'"$STOP"
  res=$P_RES out=$P_OUT$'\n --- op_type: 12\n'
}
row_op_type_minus_1() {
  body="-1 -1\n$NEXT" status=255
  err=$'ERROR: unsupported op_type: -1\n'"$STOP"
  res=$P_RES out=$P_OUT$'\n --- op_type: -1\n'
}
# A refused first line: the result file exists and is empty.
row_first_line_refused() {
  no_prefix=1 body="1 x\n$NEXT" status=255
  err=$'ERROR: line 1: op_type is not a 32-bit decimal integer: "1 x"\n'"$STOP"
  res='' out=''
}

# A va outside the model (bits 23-38 not all zero) in every op_type that
# takes one: after the size check the operation says so, fails with -1 and
# changes nothing; the run goes on.  The header's switch to decimal is the
# last one before the trailer, so the trailer's ret is decimal.
va_row() {  # op_type, request line, diagnostic va, ret, number of processes
  local op=$1 line=$2 va=$3 ret=$4 n=$5 i
  body="$line\n$READ" status=0 err=''
  for ((i = 0; i < n; i++)); do err+="ERROR: va outside the modelled 8 MiB: $va"$'\n'; done
  res=$P_RES$'1\n-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: '"$op"$'\nreport op_type '"$op ret $ret"$'\n'$READ_OUT
}
row_va_out_map() { va_row 0 '0 0 1000 800000 5000 1 0 0 0' 0x800000 -1 1; }
row_va_out_swap_in_all() { va_row 1 '-1 1 1000 40000000' 0x40000000 -3 3; }
row_va_out_update_attribute() { va_row 2 '0 2 200000 7fc0000000 1 1 1 1' 0x7fc0000000 -1 1; }
row_va_out_unmap() { va_row 3 '0 3 1000 800000' 0x800000 -1 1; }
row_va_out_swap_out() { va_row 4 '1 4 200000 ffffffffff800000' 0xffffffffff800000 -1 1; }
row_va_out_split() { va_row 6 '0 6 1000 800000' 0x800000 -1 1; }
row_va_out_promote() { va_row 8 '2 8 200000 c00000 1' 0xc00000 -1 1; }
# The size check comes first: a bad size and a bad va give only the size
# message (which switches the diagnostic stream to hexadecimal).
row_va_out_after_size_check() {
  body="0 3 2000 800000\n$READ" status=0
  err=$'ERROR: unsupported page size: 2000\n'
  res=$P_RES$'1\n-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 3\nreport op_type 3 ret -1\n'$READ_OUT
}
# An access (op_type 10) is refused before any walk when va is outside.
row_va_out_macc() {
  body="0 10 4 800000 1 0 0 0\n$READ" status=0
  err=$'ERROR: access outside the modelled 8 MiB: va 0x800000 size 0x4\n'
  res=$P_RES$'-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 10\naccess failed err: -1\n'$READ_OUT
}
# Bits 39-63 take no part: va 0x8000000004 is va 4, read through va 0's page.
row_va_bits_39_up_ignored() {
  body='0 10 4 8000000004 1 0 0 0\n' status=0 err=''
  res=$P_RES$'0 0x3004\n'
  out=$P_OUT$'\n --- op_type: 10\nlv0 1\nlv1 1\ncheck lv2 pte c07 err 0\ncur_va 8000000000\naccess OK, pa: 0x3004\n'
}

# Accesses leaving the model: the byte va + size, whose page is walked last,
# must lie below 0x800000.
row_access_leaves_model() {
  body="0 10 1000 7ff000 1 0 0 0\n$READ" status=0
  err=$'ERROR: access outside the modelled 8 MiB: va 0x7ff000 size 0x1000\n'
  res=$P_RES$'-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 10\naccess failed err: -1\n'$READ_OUT
}
row_access_leaves_model_all() {
  body="-1 10 fff 7ff001 1 0 0 0\n$READ" status=0
  local e=$'ERROR: access outside the modelled 8 MiB: va 0x7ff001 size 0xfff\n'
  err=$e$e$e
  res=$P_RES$'-1\n-1\n-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 10\naccess failed err: -1\naccess failed err: -1\naccess failed err: -1\n'$READ_OUT
}
row_access_size_wraps() {
  body="0 10 ffffffffffffffff 0 0 0 0 0\n$READ" status=0
  err=$'ERROR: access outside the modelled 8 MiB: va 0x0 size 0xffffffffffffffff\n'
  res=$P_RES$'-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 10\naccess failed err: -1\n'$READ_OUT
}
# The last byte of the model is still walked: one page, 0x7ff000, whose lv1
# entry (block 3) is invalid.
row_access_to_last_byte() {
  body="0 10 fff 7ff000 1 0 0 0\n$READ" status=0 err=''
  res=$P_RES$'-1\n'$READ_RES
  out=$P_OUT$'\n --- op_type: 10\nlv0 1\nERROR: invalid lv1 at va: 7ff000\ncur_va 7ff000\naccess failed err: -1\n'$READ_OUT
}

# A NUL byte in a field that the op_type does not take is ignored with it.
row_nul_in_ignored_field() {
  body="0 3 1000 0 \\x00x\n$READ" status=0 err=''
  res=$P_RES$EMPTY_RES$READ_GONE_RES out=$P_OUT$UNMAP_OUT$READ_GONE_OUT
}

# 10 MB lines.  A 10,000,000-digit va is refused as soon as it passes 64
# bits and quoted only in part: 80 bytes, then the bytes held of a line (a
# line at least that long is read in pieces, and its length is never
# known); a 10,000,000-byte ignored field is read through, and the line
# after it is read as well.
row_long_line_refused() {
  gen=long_refused status=255 res=$P_RES out=$P_OUT
  err='ERROR: line 4: va is not a 64-bit hexadecimal number: "0 3 1000 '$(printf 'f%.0s' {1..71})'"... (at least 262144 bytes)'$'\n'"$STOP"
}
long_refused() {
  printf '%s0 3 1000 ' "$PREFIX"
  head -c 10000000 /dev/zero | tr '\0' f
  printf '\n%b' "$NEXT"
}
row_long_line_carried_out() {
  gen=long_carried_out status=0 err=''
  res=$P_RES$EMPTY_RES$READ_GONE_RES out=$P_OUT$UNMAP_OUT$READ_GONE_OUT
}
long_carried_out() {
  printf '%s0 3 1000 0 ' "$PREFIX"
  head -c 10000000 /dev/zero | tr '\0' x
  printf '\n%s' "$READ"
}

# Line ends.
row_last_line_without_lf() {
  body='0 10 4 0 1 0 0 0' status=0 err=''
  res=$P_RES$READ_RES out=$P_OUT$READ_OUT
}
row_last_line_without_lf_refused() {
  body='0 3 1000' status=255 res=$P_RES out=$P_OUT
  err=$'ERROR: line 4: missing va: "0 3 1000"\n'"$STOP"
}
# CRLF: the carriage return ends the last field; a lone one is an empty line.
row_crlf() {
  no_prefix=1 status=0 err=''
  body='# one mapped page\r\n0 0 1000 0 3000 1 1 0 0\r\n\r\n0 10 4 0 1 0 0 0\r\n'
  res=$P_RES$READ_RES out=$P_OUT$READ_OUT
}
row_crlf_refused() {
  no_prefix=1 status=255 res=$P_RES out=$P_OUT
  body='# one mapped page\r\n0 0 1000 0 3000 1 1 0 0\r\n\r\n0 3 1000\r\n0 3 1000 0\r\n'
  err=$'ERROR: line 4: missing va: "0 3 1000\\x0d"\n'"$STOP"
}

# ---- Driver -------------------------------------------------------------------

list_rows() {
  while IFS='|' read -r name _; do echo "$name"; done <<<"$REFUSED_TABLE"
  declare -F | sed -n 's/^declare -f row_//p'
}

if [ "${1:-}" = --list ]; then
  list_rows
  exit 0
fi
[ $# -eq 3 ] || { echo "usage: $0 --list | PTSIM WORK_DIR ROW" >&2; exit 2; }
ptsim=$1 work=$2 row=$3

body='' status='' err='' res='' out='' gen='' no_prefix=0
table_line=$(grep -m1 "^$row|" <<<"$REFUSED_TABLE")
if [ -n "$table_line" ]; then
  IFS='|' read -r _ line diag <<<"$table_line"
  body="$line\n$NEXT" status=255 res=$P_RES out=$P_OUT
  err="ERROR: line 4: $diag"$'\n'"$STOP"
elif declare -F "row_$row" >/dev/null; then
  "row_$row"
else
  echo "no row named $row" >&2
  exit 2
fi

rm -rf "$work" && mkdir -p "$work"
if [ -n "$gen" ]; then
  "$gen" >"$work/requests"
else
  { [ "$no_prefix" = 1 ] || printf '%s' "$PREFIX"; printf '%b' "$body"; } >"$work/requests"
fi
printf '%s' "$err" >"$work/expected.stderr"
printf '%s' "$res" >"$work/expected.result"
printf '%s' "$out" >"$work/expected.stdout"
echo "$status" >"$work/expected.status"

"$ptsim" "$work/requests" "$work/result" >"$work/stdout" 2>"$work/stderr"
echo $? >"$work/status"

fail=0
for f in status stderr result stdout; do
  if ! cmp -s "$work/expected.$f" "$work/$f"; then
    echo "MISMATCH in $f (expected.$f vs $f in $work):"
    diff -u "$work/expected.$f" "$work/$f" | head -n 30 | cut -c1-300
    fail=1
  fi
done
[ $fail = 0 ] && echo "ok: $row"
exit $fail
