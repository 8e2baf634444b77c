// The corners of the page-table rules that `cover` counts: one line each,
// X(identifier, "name", "section", "description").  The name is stable (a
// numbered refusal's name carries its number); the section is where in the
// rules the corner comes from, shown by the help.  Adding a corner is
// one line here and its test in cover_detect.cpp.
#pragma once

#include <cstddef>

// Keeps one list of rows and expands it twice, into the enumerators of Corner and into the text
// table kCorners, so a row's position is both its enumerator's value and its index in the table.
// kCornerCount is then taken from the table, and no number is kept by hand. The list does nothing
// until a caller passes a macro of four parameters as X. Each row but the last must end in a
// backslash, so a row added at the end needs one put on the row before it. Headings inside must
// stay in the block form: a // comment would run on through the backslashes and swallow the rows
// below.
#define PTSIM_CORNERS(X)                                                                          \
  /* numbered refusals, in the base the trace is in */                                            \
  X(swap_in_326, "swap_in-326", "3.2", "huge swap_in of a valid lv1 entry refused, 326 in decimal") \
  X(swap_in_326_hex, "swap_in-326-hex", "3.2", "the same refusal written 146: an earlier message of the request left the trace hex") \
  X(swap_in_337, "swap_in-337", "3.2", "4 KiB swap_in with lv1 invalid refused, 337 in decimal")     \
  X(swap_in_337_hex, "swap_in-337-hex", "3.2", "the same refusal written 151 (trace left hex)")      \
  X(swap_in_342, "swap_in-342", "3.2", "4 KiB swap_in of a valid page refused, 342 in decimal")      \
  X(swap_in_342_hex, "swap_in-342-hex", "3.2", "the same refusal written 156 (trace left hex)")      \
  X(split_516, "split-516", "3.3", "split of a block whose lv1 entry is a table pointer refused, 516") \
  X(promote_442, "promote-442", "3.3", "promotion of a block holding an invalid page refused, 442 and the index") \
  X(promote_442_index_10, "promote-442-index-10", "3.3", "442 with an index of 10 or more (its decimal and hex differ)") \
  X(promote_442_later_block, "promote-442-later-block", "3.3", "442 in block 1, 2 or 3 (index 512 or more)") \
  X(promote_446, "promote-446", "3.3", "promotion of a block whose frames are not consecutive refused, 446") \
  X(promote_446_frame_limit, "promote-446-frame-limit", "3.3", "446 where the frames would go on past 2^44 - 1 (no wrap)") \
  X(promote_457, "promote-457", "3.3", "promotion of pages whose flags differ in more than w refused, 457") \
  X(promote_457_accessed, "promote-457-accessed", "3.3", "457 for a block whose pages disagree on a")  \
  X(promote_457_other, "promote-457-other-flags", "3.3", "457 for a block whose pages agree on a: r, x, u or g differ") \
  X(refusal_after_hex, "refusal-after-hex-request", "1.1", "a numbered refusal in decimal although the request before left the trace hex") \
  /* the ERROR: messages of the trace and of the diagnostics */                                   \
  X(swap_in_invalid_lv0, "swap_in-invalid-lv0", "3.2", "swap_in traces \"ERROR: invalid lv0 at va: \"") \
  X(swap_out_invalid_lv0, "swap_out-invalid-lv0", "3.2", "swap_out traces \"ERROR: invalid lv0 at va: \"") \
  X(swap_out_invalid_lv1, "swap_out-invalid-lv1", "3.2", "swap_out traces \"ERROR: invalid lv1 at va: \"") \
  X(map_page_size, "map-page-size", "3.1", "map writes \"ERROR: unsupported page size: \"")          \
  X(update_page_size, "update_attribute-page-size", "3.1", "update_attribute writes \"ERROR: unsupported page size: \"") \
  X(unmap_page_size, "unmap-page-size", "3.1", "unmap writes \"ERROR: unsupported page size: \"")    \
  X(swap_in_page_size, "swap_in-page-size", "3.2", "swap_in writes \"ERROR: unsupported page size: \"") \
  X(swap_out_page_size, "swap_out-page-size", "3.2", "swap_out writes \"ERROR: unsupported page size: \"") \
  X(split_split_size, "split-split-size", "3.3", "split writes \"ERROR: unsupported split size: \"") \
  X(split_all_split_size, "split_all-split-size", "3.3", "split_all writes \"ERROR: unsupported split size: \"") \
  X(promote_promotion_size, "promote-promotion-size", "3.3", "promote writes \"ERROR: unsupported promotion size: \"") \
  X(promote_all_promotion_size, "promote_all-promotion-size", "3.3", "promote_all writes \"ERROR: unsupported promotion size: \"") \
  X(split_huge_size, "split-huge-size", "3.3", "a split refuses the size 200000")                    \
  X(promote_4k_size, "promote-4k-size", "3.3", "a promotion refuses the size 1000")                  \
  X(size_0, "size-0", "3.1", "an unsupported size of 0")                                              \
  X(size_above_32_bits, "size-above-32-bits", "3.1", "an unsupported size above 32 bits, written in full") \
  X(size_error_all_three, "size-error-all-three", "1.1", "pid -1 and a wrong size: three diagnostics, trailer ret -3 in decimal") \
  /* silent failures */                                                                           \
  X(map_onto_swapped_out, "map-onto-swapped-out", "3.1", "4 KiB map refused silently onto a swapped-out page (v clear, frame set)") \
  X(swap_in_huge_not_leaf, "swap_in-huge-not-leaf", "3.2", "huge swap_in of an entry that v does not make a leaf: -1, no message") \
  X(swap_out_4k_in_huge, "swap_out-4k-in-huge", "3.2", "4 KiB swap_out where lv1 is a huge page: -1, no message") \
  X(swap_out_huge_over_table, "swap_out-huge-over-table", "3.2", "huge swap_out where lv1 is a table pointer: -1, no message") \
  X(swap_out_4k_invalid, "swap_out-4k-invalid", "3.2", "4 KiB swap_out of an invalid page: -1, no message") \
  /* every op_type with pid -1 and with one process */                                            \
  X(op_map_all, "op-map-all", "1.1", "map (op_type 0) with pid -1")                                   \
  X(op_map_one, "op-map-one", "1.1", "map (op_type 0) with one process")                              \
  X(op_swap_in_all, "op-swap_in-all", "1.1", "swap_in (op_type 1) with pid -1")                       \
  X(op_swap_in_one, "op-swap_in-one", "1.1", "swap_in (op_type 1) with one process")                  \
  X(op_update_all, "op-update_attribute-all", "1.1", "update_attribute (op_type 2) with pid -1")      \
  X(op_update_one, "op-update_attribute-one", "1.1", "update_attribute (op_type 2) with one process") \
  X(op_unmap_all, "op-unmap-all", "1.1", "unmap (op_type 3) with pid -1")                             \
  X(op_unmap_one, "op-unmap-one", "1.1", "unmap (op_type 3) with one process")                        \
  X(op_swap_out_all, "op-swap_out-all", "1.1", "swap_out (op_type 4) with pid -1")                    \
  X(op_swap_out_one, "op-swap_out-one", "1.1", "swap_out (op_type 4) with one process")               \
  X(op_reclaim_all, "op-swap_out_all-all", "1.1", "swap_out_all (op_type 5) with pid -1")             \
  X(op_reclaim_one, "op-swap_out_all-one", "1.1", "swap_out_all (op_type 5) with one process")        \
  X(op_split_all, "op-split-all", "1.1", "split (op_type 6) with pid -1")                             \
  X(op_split_one, "op-split-one", "1.1", "split (op_type 6) with one process")                        \
  X(op_split_all_all, "op-split_all-all", "1.1", "split_all (op_type 7) with pid -1")                 \
  X(op_split_all_one, "op-split_all-one", "1.1", "split_all (op_type 7) with one process")            \
  X(op_promote_all, "op-promote-all", "1.1", "promote (op_type 8) with pid -1")                       \
  X(op_promote_one, "op-promote-one", "1.1", "promote (op_type 8) with one process")                  \
  X(op_promote_all_all, "op-promote_all-all", "1.1", "promote_all (op_type 9) with pid -1")           \
  X(op_promote_all_one, "op-promote_all-one", "1.1", "promote_all (op_type 9) with one process")      \
  X(op_macc_all, "op-macc-all", "1.1", "an access (op_type 10) with pid -1: one result line each")    \
  X(op_macc_one, "op-macc-one", "1.1", "an access (op_type 10) with one process")                     \
  /* success and failure of each operation by page size */                                        \
  X(map_4k_ok, "map-4k-ok", "3.1", "4 KiB map succeeds")                                              \
  X(map_4k_fail, "map-4k-fail", "3.1", "4 KiB map of a slot with a frame: -1, no message, lv0 and lv1 rewritten") \
  X(map_huge_ok, "map-huge-ok", "3.1", "huge map succeeds")                                           \
  X(update_4k_ok, "update_attribute-4k-ok", "3.1", "4 KiB update_attribute (never refused)")          \
  X(update_huge_ok, "update_attribute-huge-ok", "3.1", "huge update_attribute (never refused)")       \
  X(unmap_4k_ok, "unmap-4k-ok", "3.1", "4 KiB unmap succeeds")                                        \
  X(unmap_4k_fail, "unmap-4k-fail", "3.1", "4 KiB unmap of an all-zero entry: -1, no message")        \
  X(unmap_huge_ok, "unmap-huge-ok", "3.1", "huge unmap succeeds")                                     \
  X(unmap_huge_fail, "unmap-huge-fail", "3.1", "huge unmap of an all-zero lv1 entry: -1, no message") \
  X(swap_in_4k_ok, "swap_in-4k-ok", "3.2", "4 KiB swap_in succeeds")                                  \
  X(swap_in_4k_fail, "swap_in-4k-fail", "3.2", "4 KiB swap_in fails")                                 \
  X(swap_in_huge_ok, "swap_in-huge-ok", "3.2", "huge swap_in succeeds")                               \
  X(swap_in_huge_fail, "swap_in-huge-fail", "3.2", "huge swap_in fails")                              \
  X(swap_out_4k_ok, "swap_out-4k-ok", "3.2", "4 KiB swap_out succeeds")                               \
  X(swap_out_4k_fail, "swap_out-4k-fail", "3.2", "4 KiB swap_out fails")                              \
  X(swap_out_huge_ok, "swap_out-huge-ok", "3.2", "huge swap_out succeeds")                            \
  X(swap_out_huge_fail, "swap_out-huge-fail", "3.2", "huge swap_out fails")                           \
  X(split_ok, "split-ok", "3.3", "split succeeds")                                                    \
  X(split_fail, "split-fail", "3.3", "split of a supported size fails")                               \
  X(promote_ok, "promote-ok", "3.3", "promote succeeds")                                              \
  X(promote_fail, "promote-fail", "3.3", "promote of a supported size fails")                         \
  /* what the operations meet in the tables */                                                    \
  X(map_over_frame_0, "map-over-frame-0", "3.1", "4 KiB map over a slot mapping frame 0 succeeds and replaces it") \
  X(map_huge_over_table, "map-huge-over-table", "3.1", "huge map over an lv1 table pointer replaces it") \
  X(map_4k_over_huge, "map-4k-over-huge", "3.1", "4 KiB map where lv1 is a huge page: lv1 becomes a table pointer") \
  X(map_pa_low_bits, "map-pa-low-bits", "2.1", "map of a pa with bits 0-11 set (dropped)")           \
  X(map_pa_above_56_bits, "map-pa-above-56-bits", "2.1", "map of a pa with bits above 55 set (cut to the 44-bit frame)") \
  X(map_4k_frame_limit, "map-4k-frame-limit", "2.1", "4 KiB leaf at frame 2^44 - 1")                 \
  X(map_huge_frame_limit, "map-huge-frame-limit", "2.1", "huge leaf within 511 frames of the 44-bit limit") \
  X(unmap_swapped_out, "unmap-swapped-out", "3.1", "unmap of a swapped-out page succeeds")           \
  X(unmap_huge_over_table, "unmap-huge-over-table", "3.1", "huge unmap of an lv1 table pointer zeroes it") \
  X(update_never_mapped_4k, "update_attribute-never-mapped-4k", "3.1", "update_attribute of an all-zero lv2 entry") \
  X(update_never_mapped_huge, "update_attribute-never-mapped-huge", "3.1", "update_attribute of an all-zero lv1 entry") \
  X(update_swapped_out, "update_attribute-swapped-out", "3.1", "update_attribute of a swapped-out page makes it valid") \
  X(update_to_no_rwx, "update_attribute-no-rwx", "3.1", "update_attribute to a byte with r, w and x clear") \
  X(swap_in_never_mapped, "swap_in-never-mapped", "3.2", "4 KiB swap_in of an all-zero slot succeeds, leaving 1") \
  X(reclaim_evicts, "swap_out_all-evicts", "3.2", "swap_out_all evicts a page whose a is clear")     \
  X(reclaim_evicts_dirty, "swap_out_all-evicts-dirty", "3.2", "swap_out_all evicts a page written (d) but never read (a)") \
  X(reclaim_evicts_huge, "swap_out_all-evicts-huge", "3.2", "swap_out_all evicts a huge page")       \
  X(split_fresh, "split-no-lv0", "3.3", "split succeeds on a table whose lv0 is invalid")             \
  X(split_zero_entry, "split-zero-entry", "3.3", "split of an all-zero lv1 entry")                   \
  X(split_swapped_out, "split-swapped-out-huge", "3.3", "split of a swapped-out huge page")          \
  X(split_frame_wrap, "split-frame-wrap", "3.3", "split whose frames wrap past 2^44 - 1")             \
  X(split_all_splits, "split_all-splits", "3.3", "split_all splits a huge page")                     \
  X(promote_mixed_w, "promote-mixed-w", "3.3", "promotion of pages that differ in w: the huge page lacks w") \
  X(promote_first_without_w, "promote-first-page-without-w", "3.3", "promotion accepted where the first page lacks w and a later one has it") \
  X(promote_over_huge, "promote-over-huge", "3.3", "promotion of a block whose lv1 entry is already a huge page") \
  X(promote_all_promotes, "promote_all-promotes", "3.3", "promote_all promotes a block")             \
  X(promote_all_refusal, "promote_all-refusal", "3.3", "promote_all traces a block's refusal and still returns 0") \
  /* accesses */                                                                                  \
  X(access_4k_ok, "access-4k-ok", "4.1", "4 KiB access translated")                                   \
  X(access_huge_ok, "access-huge-ok", "4.1", "huge-page access translated")                           \
  X(access_invalid_lv0, "access-invalid-lv0", "4.1", "no translation at lv0: \"ERROR: invalid lv0 at va: \"") \
  X(access_invalid_lv1, "access-invalid-lv1", "4.1", "no translation at lv1: \"ERROR: invalid lv1 at va: \"") \
  X(access_invalid_lv2, "access-invalid-lv2", "4.1", "no translation at lv2: err -1")                 \
  X(access_no_read, "access-no-read", "4.1", "a read of a page without r: error bit 2")              \
  X(access_no_write, "access-no-write", "4.1", "a write to a page without w: error bit 4")           \
  X(access_no_exec, "access-no-exec", "4.1", "an exec of a page without x: error bit 8")             \
  X(access_no_user, "access-no-user", "4.1", "a user access of a page without u: error bit 16")      \
  X(access_several_missing, "access-several-missing", "4.1", "an access missing two permissions or more") \
  X(access_4k_denied, "access-4k-denied", "4.1", "4 KiB access refused for a permission")            \
  X(access_huge_denied, "access-huge-denied", "4.1", "huge-page access refused for a permission")    \
  X(access_sets_a, "access-sets-a", "4.1", "an access sets the leaf's a bit")                         \
  X(access_sets_d, "access-sets-d", "4.1", "a write sets the leaf's d bit")                           \
  X(access_write_not_a, "access-write-not-a", "4.1", "a write sets d and leaves a clear")             \
  X(access_no_kinds, "access-no-kinds", "4.1", "an access asking for none of read, write, exec, user") \
  X(access_entry_without_rwx, "access-entry-without-rwx", "4.1", "a valid lv2 entry with r, w, x clear translated like a leaf") \
  X(access_pa_0, "access-pa-0", "1.1", "an access translated to pa 0: traced 0x0, result 0 0")        \
  X(access_later_page_fails, "access-later-page-fails", "4.1", "an access fails at a later page after its first page passed") \
  X(access_huge_frame_bits, "access-huge-frame-bits", "4.1", "huge access whose frame's low bits meet va bits 12-20: OR-ed, not added") \
  X(access_top_frame, "access-top-frame", "4.1", "an access translated at frame 2^44 - 1")            \
  /* where an access ends: va + size, one byte past its last */                                   \
  X(access_end_on_page, "access-end-on-page", "4.1", "an access ending on a page boundary: the page there is walked too") \
  X(access_end_on_page_fails, "access-end-on-page-fails-past", "4.1", "the page beginning at va + size refuses an access that ends on it") \
  X(access_end_past_page, "access-end-past-page", "4.1", "an access ending just past a page boundary it crosses") \
  X(access_end_before_page, "access-end-before-page", "4.1", "an access ending just before a page boundary") \
  X(access_end_on_block, "access-end-on-block", "4.1", "an access ending on a block boundary: the next block is walked") \
  X(access_end_on_block_lv1, "access-end-on-block-lv1-invalid", "4.1", "an access ending on a block boundary refused by the next block's invalid lv1") \
  X(access_end_past_block, "access-end-past-block", "4.1", "an access ending just past a block boundary it crosses") \
  X(access_end_before_block, "access-end-before-block", "4.1", "an access ending just before a block boundary") \
  X(access_size_0, "access-size-0", "4.1", "an access of size 0: one page walked")                    \
  X(access_model_end, "access-model-end", "2.1", "an access whose va + size is the model's last byte, 7fffff") \
  /* the trace's base around a request */                                                         \
  X(trailer_hex, "trailer-hex", "1.1", "a trailer's ret in hexadecimal: the operation left the trace hex") \
  X(trailer_hex_sum, "trailer-hex-sum", "1.1", "a pid -1 trailer's ret -2 or -3 in hexadecimal (fffffffe, fffffffd)") \
  X(trailer_dec_sum, "trailer-dec-sum", "1.1", "a pid -1 trailer's ret -2 or -3 in decimal")         \
  X(trailer_dec_after_hex, "trailer-dec-after-hex", "1.1", "a failed request's trailer in decimal although the request before left the trace hex") \
  X(header_dec_after_hex, "header-dec-after-hex", "1.1", "a header's op_type 10 or more in decimal although the request before left the trace hex") \
  /* where the run stops */                                                                       \
  X(unsupported_op, "unsupported-op_type", "1.1", "\"ERROR: unsupported op_type: \", \"ERROR: req_handler ret: \", status 255") \
  X(unsupported_op_negative, "unsupported-op_type-negative", "1.1", "an op_type below 0 stops the run") \
  X(unsupported_op_dec, "unsupported-op_type-dec", "1.1", "the stopping messages in decimal: ret -1")   \
  X(unsupported_op_hex, "unsupported-op_type-hex", "1.1", "the stopping messages in hexadecimal (a size error left the stream hex): ret ffffffff") \
  X(stop_lines_after, "stop-lines-after", "1.1", "lines after the stopping line, which are not read")   \
  /* accepted number and line forms */                                                            \
  X(form_0x, "form-0x", "1.1", "a hexadecimal field with the prefix 0x")                              \
  X(form_0X, "form-0X", "1.1", "a hexadecimal field with the prefix 0X")                              \
  X(form_upper_hex, "form-upper-hex", "1.1", "upper-case hexadecimal digits")                         \
  X(form_hex_leading_zero, "form-hex-leading-zero", "1.1", "a hexadecimal field with leading zeros")  \
  X(form_dec_leading_zero, "form-dec-leading-zero", "1.1", "a pid or op_type with leading zeros (decimal, not octal)") \
  X(form_tab, "form-tab", "1.1", "a tab between fields")                                              \
  X(form_other_space, "form-other-space", "1.1", "a vertical tab or form feed between fields")         \
  X(form_blank_run, "form-blank-run", "1.1", "a run of blanks between fields")                        \
  X(form_leading_space, "form-leading-space", "1.1", "white space before the pid")                    \
  X(form_extra_fields, "form-extra-fields", "1.1", "words after the op_type's last field (ignored)")  \
  X(form_crlf, "form-crlf", "1.1", "a request line ending in a carriage return")                      \
  X(form_comment, "form-comment", "1.1", "a comment line (# in the first column)")                    \
  X(form_comment_crlf, "form-comment-crlf", "1.1", "a comment ending in a carriage return")           \
  X(form_comment_request, "form-comment-request", "1.1", "a comment that reads like a request (#0 ...)") \
  X(form_empty_line, "form-empty-line", "1.1", "an empty line")                                       \
  X(form_no_final_lf, "form-no-final-lf", "1.1", "a last line without a line feed, still read")

namespace ptsim::inspect {

// The values start at 0 and follow the order of the rows without gaps, since no row gives a value
// of its own: swap_in_326 is 0, swap_in_326_hex is 1, swap_in_337 is 2. A row put in the middle
// moves the value of each one after it, so a number kept outside the program would come to mean
// another corner; the name in the table is the thing to store. The enum is scoped, so using a
// corner as an index takes an explicit cast. It has no closing enumerator for the count, which
// leaves a switch over it with real corners only.
enum class Corner : unsigned {
// Takes the first argument of a row and drops the three strings, then adds the comma that
// separates enumerators. The comma this leaves after the last one is allowed in an enum. All four
// parameters have to be listed though three go unused, because a macro must be called with as many
// arguments as it declares: a fifth column in the rows would mean changing this helper and the one
// for the table together. The identifier becomes a C++ name here, so a row that repeats one, or
// uses a keyword, does not compile.
#define PTSIM_CORNER_ID(id, name, section, description) id,
  // The helper's name is passed without parentheses, so it is not expanded as an argument; only
  // when the list has been substituted does each X(...) become a call of it. The row X(split_516,
  // "split-516", ...) thus turns into "split_516," and nothing more. No comma or semicolon may
  // follow this line, since the rows bring their own commas. The helper must be defined by this
  // point, not where the list is written, and it is undefined straight after so that the name does
  // not reach the files that include this header.
  PTSIM_CORNERS(PTSIM_CORNER_ID)
#undef PTSIM_CORNER_ID
};

// The words for one corner, without its enumerator: only the position in kCorners ties the two
// together, so a copy of an entry no longer tells which Corner it came from. The table fills the
// fields by position, and as all three have the same type, changing their order here without
// changing the helper below would still compile and would print a section as a name. The pointers
// in the table are to string literals, which live as long as the program, so nothing has to be
// freed and an entry can be copied freely.
struct CornerInfo {
  // Written apart from the identifier because it may hold hyphens, and the two do not always
  // match: op_reclaim_all is "op-swap_out_all-all" and promote_457_other is
  // "promote-457-other-flags". A name can therefore not be worked out from the enumerator, nor the
  // other way round; look it up here. The compiler refuses a repeated identifier but not a
  // repeated name, so whoever adds a row has to keep names distinct. Compare by content, with
  // strcmp or a string_view: == on two of these pointers compares addresses.
  const char* name;
  // Text such as "3.2", not a number, and shared by many rows. The rows are grouped by subject and
  // not by section, so equal sections do not always stand together: refusal_after_hex, of "1.1",
  // comes between rows of "3.3" and "3.2". Code that prints a heading whenever the section changes
  // would repeat headings; grouping by section needs a sort or a pass for each section.
  const char* section;
  // Some descriptions lean on the row before: "the same refusal written 146" makes sense only
  // after the row for 326, as 146 in hexadecimal is 256 + 64 + 6 = 326. Keep such pairs next to
  // each other, and in this order, when moving rows. Commas inside the quotes do not split a macro
  // argument, but a quotation mark has to be escaped, as in the rows that cite an ERROR: message.
  const char* description;
};

// Indexed by the value of a Corner: kCorners[static_cast<size_t>(Corner::swap_in_337)] is entry 2,
// whose name is "swap_in-337". This holds because the same rows, in the same order, make both the
// enum and this array, so neither should ever get an entry written by hand. The array's length is
// left to the compiler, which counts the braces the rows expand to. Being inline, the table is one
// object shared by all the source files that include the header, and being constexpr it can be
// read in constant expressions.
inline constexpr CornerInfo kCorners[] = {
#define PTSIM_CORNER_INFO(id, name, section, description) {name, section, description},
    PTSIM_CORNERS(PTSIM_CORNER_INFO)
#undef PTSIM_CORNER_INFO
};
// The bytes of the whole table over the bytes of one entry: two rows of three 8-byte pointers
// would give 48 / 24 = 2. It follows the list by itself when a row is added or removed, and as a
// constant it can size an array with one slot per corner. Valid indexes, and valid values of
// Corner, run from 0 to kCornerCount - 1, the last being form_no_final_lf; kCornerCount itself is
// no corner and must not be used as an index. The division works because kCorners is a true array
// here; on a pointer to its first entry it would give a wrong count.
inline constexpr size_t kCornerCount = sizeof kCorners / sizeof kCorners[0];

}  // namespace ptsim::inspect
