// The corners of the page-table rules that `cover` counts: one line each,
// X(identifier, "name", "section", "description", "condition").  The name is
// stable (a numbered refusal's name carries its number); the section is
// where in the rules the corner comes from, shown by the help; the
// condition is what a rule tests to land in the corner, in words.  Each
// condition a rule tests is a corner for each way it can go, alone (a page
// evicted with d set and a clear, one kept with a set and d clear), so that
// a set of files reaching every corner has tried every condition.  Adding a
// corner is one line here and its test in cover_detect.cpp; gen's edges
// profile names the corner it aims at in its `# aim NAME` comments.
#pragma once

#include <cstddef>

// Keeps one list of page-table corners and expands it twice, into the Corner enum and the kCorners
// text table, so that an enumerator's value is the index of its row. Code holding a Corner finds
// its texts by that index, and kCornerCount bounds the walk. Nothing here tests a rule: the
// conditions are words, and detection has to agree with them by hand. The list is one logical
// line, so every entry but the last ends in a backslash, and headings inside it are block
// comments, since a // would swallow the entries after it. An entry added at the end needs a
// backslash on the line before it.
#define PTSIM_CORNERS(X)                                                                          \
  /* numbered refusals, in the base the trace is in */                                            \
  X(swap_in_326, "swap_in-326", "3.2", "huge swap_in of a valid lv1 entry refused, 326 in decimal", "size 0x200000, lv0 valid, lv1[i1] valid") \
  X(swap_in_326_hex, "swap_in-326-hex", "3.2", "the same refusal written 146: an earlier message of the request left the trace hex", "lv1[i1] valid, the trace hexadecimal before the refusal") \
  X(swap_in_337, "swap_in-337", "3.2", "4 KiB swap_in with lv1 invalid refused, 337 in decimal", "size 4096, lv0 valid, lv1[i1] not valid")     \
  X(swap_in_337_hex, "swap_in-337-hex", "3.2", "the same refusal written 151 (trace left hex)", "lv1[i1] not valid, the trace hexadecimal before the refusal")      \
  X(swap_in_342, "swap_in-342", "3.2", "4 KiB swap_in of a valid page refused, 342 in decimal", "size 4096, lv0 and lv1[i1] valid, lv2[i2] valid")      \
  X(swap_in_342_hex, "swap_in-342-hex", "3.2", "the same refusal written 156 (trace left hex)", "lv2[i2] valid, the trace hexadecimal before the refusal")      \
  X(split_516, "split-516", "3.3", "split of a block whose lv1 entry is a table pointer refused, 516", "lv1[b] is a table pointer (attr & 0xf == 1)") \
  X(promote_442, "promote-442", "3.3", "promotion of a block holding an invalid page refused, 442 and the index", "an lv2 entry of the block has v clear") \
  X(promote_442_index_10, "promote-442-index-10", "3.3", "442 with an index of 10 or more (its decimal and hex differ)", "the first entry with v clear has an index of 10 or more") \
  X(promote_442_later_block, "promote-442-later-block", "3.3", "442 in block 1, 2 or 3 (index 512 or more)", "the block is 1, 2 or 3") \
  X(promote_446, "promote-446", "3.3", "promotion of a block whose frames are not consecutive refused, 446", "a later entry's frame is not the frame before it plus 1") \
  X(promote_446_frame_limit, "promote-446-frame-limit", "3.3", "446 where the frames would go on past 2^44 - 1 (no wrap)", "an entry before the last has frame 2^44 - 1, so the next cannot be its plus 1") \
  X(promote_457, "promote-457", "3.3", "promotion of pages whose flags differ in more than w refused, 457", "a later entry's flag byte differs from the merged byte in more than w") \
  X(promote_457_accessed, "promote-457-accessed", "3.3", "457 for a block whose pages disagree on a", "the block's valid pages disagree on a")  \
  X(promote_457_other, "promote-457-other-flags", "3.3", "457 for a block whose pages agree on a: r, x, u or g differ", "the block's valid pages agree on a and differ in r, x, u, g or d") \
  X(promote_446_gap, "promote-446-gap", "3.3", "446 where a frame jumps ahead: ascending, with a gap", "a later entry's frame above the frame before it plus 1") \
  X(promote_446_descending, "promote-446-descending", "3.3", "446 where a frame goes back or repeats", "a later entry's frame at or below the frame before it") \
  X(promote_457_first_without_r, "promote-457-first-page-without-r", "3.3", "457: the first page lacks r, a later page has it", "a later byte has r, the first lacks it, no other flag but w differs") \
  X(promote_457_later_without_r, "promote-457-later-page-without-r", "3.3", "457: the first page has r, a later page lacks it", "a later byte lacks r, the first has it, no other flag but w differs") \
  X(promote_457_first_without_x, "promote-457-first-page-without-x", "3.3", "457: the first page lacks x, a later page has it", "a later byte has x, the first lacks it, no other flag but w differs") \
  X(promote_457_later_without_x, "promote-457-later-page-without-x", "3.3", "457: the first page has x, a later page lacks it", "a later byte lacks x, the first has it, no other flag but w differs") \
  X(promote_457_first_without_u, "promote-457-first-page-without-u", "3.3", "457: the first page lacks u, a later page has it", "a later byte has u, the first lacks it, no other flag but w differs") \
  X(promote_457_later_without_u, "promote-457-later-page-without-u", "3.3", "457: the first page has u, a later page lacks it", "a later byte lacks u, the first has it, no other flag but w differs") \
  X(promote_457_first_without_a, "promote-457-first-page-without-a", "3.3", "457: the first page not accessed, a later page accessed", "a later byte has a, the first lacks it, no other flag but w differs") \
  X(promote_457_later_without_a, "promote-457-later-page-without-a", "3.3", "457: the first page accessed, a later page not", "a later byte lacks a, the first has it, no other flag but w differs") \
  X(promote_457_first_without_d, "promote-457-first-page-without-d", "3.3", "457: the first page clean, a later page dirty", "a later byte has d, the first lacks it, no other flag but w differs") \
  X(promote_457_later_without_d, "promote-457-later-page-without-d", "3.3", "457: the first page dirty, a later page clean", "a later byte lacks d, the first has it, no other flag but w differs") \
  X(refusal_after_hex, "refusal-after-hex-request", "1.1", "a numbered refusal in decimal although the request before left the trace hex", "the request before left the trace hexadecimal; the header switched it back") \
  /* the ERROR: messages of the trace and of the diagnostics */                                   \
  X(swap_in_invalid_lv0, "swap_in-invalid-lv0", "3.2", "swap_in traces \"ERROR: invalid lv0 at va: \"", "lv0 not valid") \
  X(swap_out_invalid_lv0, "swap_out-invalid-lv0", "3.2", "swap_out traces \"ERROR: invalid lv0 at va: \"", "lv0 not valid") \
  X(swap_out_invalid_lv1, "swap_out-invalid-lv1", "3.2", "swap_out traces \"ERROR: invalid lv1 at va: \"", "lv0 valid, lv1[i1] not valid") \
  X(map_page_size, "map-page-size", "3.1", "map writes \"ERROR: unsupported page size: \"", "size neither 4096 nor 0x200000")          \
  X(update_page_size, "update_attribute-page-size", "3.1", "update_attribute writes \"ERROR: unsupported page size: \"", "size neither 4096 nor 0x200000") \
  X(unmap_page_size, "unmap-page-size", "3.1", "unmap writes \"ERROR: unsupported page size: \"", "size neither 4096 nor 0x200000")    \
  X(swap_in_page_size, "swap_in-page-size", "3.2", "swap_in writes \"ERROR: unsupported page size: \"", "size neither 4096 nor 0x200000") \
  X(swap_out_page_size, "swap_out-page-size", "3.2", "swap_out writes \"ERROR: unsupported page size: \"", "size neither 4096 nor 0x200000") \
  X(split_split_size, "split-split-size", "3.3", "split writes \"ERROR: unsupported split size: \"", "size not 4096") \
  X(split_all_split_size, "split_all-split-size", "3.3", "split_all writes \"ERROR: unsupported split size: \"", "size not 4096") \
  X(promote_promotion_size, "promote-promotion-size", "3.3", "promote writes \"ERROR: unsupported promotion size: \"", "size not 0x200000") \
  X(promote_all_promotion_size, "promote_all-promotion-size", "3.3", "promote_all writes \"ERROR: unsupported promotion size: \"", "size not 0x200000") \
  X(split_huge_size, "split-huge-size", "3.3", "a split refuses the size 200000", "size 0x200000, the other supported page size")                    \
  X(promote_4k_size, "promote-4k-size", "3.3", "a promotion refuses the size 1000", "size 4096, the other supported page size")                  \
  X(size_0, "size-0", "3.1", "an unsupported size of 0", "size 0")                                              \
  X(size_above_32_bits, "size-above-32-bits", "3.1", "an unsupported size above 32 bits, written in full", "size of 2^32 or more") \
  X(size_error_all_three, "size-error-all-three", "1.1", "pid -1 and a wrong size: three diagnostics, trailer ret -3 in decimal", "pid -1 and an unsupported size") \
  /* silent failures */                                                                           \
  X(map_onto_swapped_out, "map-onto-swapped-out", "3.1", "4 KiB map refused silently onto a swapped-out page (v clear, frame set)", "size 4096, lv2[i2] v clear and frame non-zero") \
  X(swap_in_huge_not_leaf, "swap_in-huge-not-leaf", "3.2", "huge swap_in of an entry that v does not make a leaf: -1, no message", "size 0x200000, lv1[i1] v clear and r, w, x clear") \
  X(swap_out_4k_in_huge, "swap_out-4k-in-huge", "3.2", "4 KiB swap_out where lv1 is a huge page: -1, no message", "size 4096, lv1[i1] a valid huge page") \
  X(swap_out_huge_over_table, "swap_out-huge-over-table", "3.2", "huge swap_out where lv1 is a table pointer: -1, no message", "size 0x200000, lv1[i1] a table pointer") \
  X(swap_out_4k_invalid, "swap_out-4k-invalid", "3.2", "4 KiB swap_out of an invalid page: -1, no message", "size 4096, lv1[i1] a table pointer, lv2[i2] v clear") \
  /* every op_type with pid -1 and with one process */                                            \
  X(op_map_all, "op-map-all", "1.1", "map (op_type 0) with pid -1", "op_type 0, pid -1")                                   \
  X(op_map_one, "op-map-one", "1.1", "map (op_type 0) with one process", "op_type 0, pid 0, 1 or 2")                              \
  X(op_swap_in_all, "op-swap_in-all", "1.1", "swap_in (op_type 1) with pid -1", "op_type 1, pid -1")                       \
  X(op_swap_in_one, "op-swap_in-one", "1.1", "swap_in (op_type 1) with one process", "op_type 1, pid 0, 1 or 2")                  \
  X(op_update_all, "op-update_attribute-all", "1.1", "update_attribute (op_type 2) with pid -1", "op_type 2, pid -1")      \
  X(op_update_one, "op-update_attribute-one", "1.1", "update_attribute (op_type 2) with one process", "op_type 2, pid 0, 1 or 2") \
  X(op_unmap_all, "op-unmap-all", "1.1", "unmap (op_type 3) with pid -1", "op_type 3, pid -1")                             \
  X(op_unmap_one, "op-unmap-one", "1.1", "unmap (op_type 3) with one process", "op_type 3, pid 0, 1 or 2")                        \
  X(op_swap_out_all, "op-swap_out-all", "1.1", "swap_out (op_type 4) with pid -1", "op_type 4, pid -1")                    \
  X(op_swap_out_one, "op-swap_out-one", "1.1", "swap_out (op_type 4) with one process", "op_type 4, pid 0, 1 or 2")               \
  X(op_reclaim_all, "op-swap_out_all-all", "1.1", "swap_out_all (op_type 5) with pid -1", "op_type 5, pid -1")             \
  X(op_reclaim_one, "op-swap_out_all-one", "1.1", "swap_out_all (op_type 5) with one process", "op_type 5, pid 0, 1 or 2")        \
  X(op_split_all, "op-split-all", "1.1", "split (op_type 6) with pid -1", "op_type 6, pid -1")                             \
  X(op_split_one, "op-split-one", "1.1", "split (op_type 6) with one process", "op_type 6, pid 0, 1 or 2")                        \
  X(op_split_all_all, "op-split_all-all", "1.1", "split_all (op_type 7) with pid -1", "op_type 7, pid -1")                 \
  X(op_split_all_one, "op-split_all-one", "1.1", "split_all (op_type 7) with one process", "op_type 7, pid 0, 1 or 2")            \
  X(op_promote_all, "op-promote-all", "1.1", "promote (op_type 8) with pid -1", "op_type 8, pid -1")                       \
  X(op_promote_one, "op-promote-one", "1.1", "promote (op_type 8) with one process", "op_type 8, pid 0, 1 or 2")                  \
  X(op_promote_all_all, "op-promote_all-all", "1.1", "promote_all (op_type 9) with pid -1", "op_type 9, pid -1")           \
  X(op_promote_all_one, "op-promote_all-one", "1.1", "promote_all (op_type 9) with one process", "op_type 9, pid 0, 1 or 2")      \
  X(op_macc_all, "op-macc-all", "1.1", "an access (op_type 10) with pid -1: one result line each", "op_type 10, pid -1")    \
  X(op_macc_one, "op-macc-one", "1.1", "an access (op_type 10) with one process", "op_type 10, pid 0, 1 or 2")                     \
  /* success and failure of each operation by page size */                                        \
  X(map_4k_ok, "map-4k-ok", "3.1", "4 KiB map succeeds", "size 4096, lv2[i2]'s frame 0")                                              \
  X(map_4k_fail, "map-4k-fail", "3.1", "4 KiB map of a slot with a frame: -1, no message, lv0 and lv1 rewritten", "size 4096, lv2[i2]'s frame non-zero") \
  X(map_huge_ok, "map-huge-ok", "3.1", "huge map succeeds", "size 0x200000 (never refused)")                                           \
  X(update_4k_ok, "update_attribute-4k-ok", "3.1", "4 KiB update_attribute (never refused)", "size 4096")          \
  X(update_huge_ok, "update_attribute-huge-ok", "3.1", "huge update_attribute (never refused)", "size 0x200000")       \
  X(unmap_4k_ok, "unmap-4k-ok", "3.1", "4 KiB unmap succeeds", "size 4096, lv2[i2] not all zero")                                        \
  X(unmap_4k_fail, "unmap-4k-fail", "3.1", "4 KiB unmap of an all-zero entry: -1, no message", "size 4096, lv2[i2] all zero")        \
  X(unmap_huge_ok, "unmap-huge-ok", "3.1", "huge unmap succeeds", "size 0x200000, lv1[i1] not all zero")                                     \
  X(unmap_huge_fail, "unmap-huge-fail", "3.1", "huge unmap of an all-zero lv1 entry: -1, no message", "size 0x200000, lv1[i1] all zero") \
  X(swap_in_4k_ok, "swap_in-4k-ok", "3.2", "4 KiB swap_in succeeds", "size 4096, lv0 and lv1[i1] valid, lv2[i2] v clear")                                  \
  X(swap_in_4k_fail, "swap_in-4k-fail", "3.2", "4 KiB swap_in fails", "size 4096, lv0, lv1[i1] not valid or lv2[i2] valid")                                 \
  X(swap_in_huge_ok, "swap_in-huge-ok", "3.2", "huge swap_in succeeds", "size 0x200000, lv1[i1] v clear, r, w or x set")                               \
  X(swap_in_huge_fail, "swap_in-huge-fail", "3.2", "huge swap_in fails", "size 0x200000, lv0 not valid, lv1[i1] valid or not a leaf with v")                              \
  X(swap_out_4k_ok, "swap_out-4k-ok", "3.2", "4 KiB swap_out succeeds", "size 4096, lv1[i1] a table pointer, lv2[i2] valid")                               \
  X(swap_out_4k_fail, "swap_out-4k-fail", "3.2", "4 KiB swap_out fails", "size 4096, lv0 or lv1[i1] not valid, lv1[i1] huge or lv2[i2] v clear")                              \
  X(swap_out_huge_ok, "swap_out-huge-ok", "3.2", "huge swap_out succeeds", "size 0x200000, lv1[i1] a valid leaf")                            \
  X(swap_out_huge_fail, "swap_out-huge-fail", "3.2", "huge swap_out fails", "size 0x200000, lv0 or lv1[i1] not valid or lv1[i1] a table pointer")                           \
  X(split_ok, "split-ok", "3.3", "split succeeds", "lv1[b] not a table pointer")                                                    \
  X(split_fail, "split-fail", "3.3", "split of a supported size fails", "size 4096, lv1[b] a table pointer")                               \
  X(promote_ok, "promote-ok", "3.3", "promote succeeds", "all 512 pages valid, frames consecutive, flags alike but w")                                              \
  X(promote_fail, "promote-fail", "3.3", "promote of a supported size fails", "size 0x200000, a page invalid, frames not consecutive or flags differ")                         \
  /* what the operations meet in the tables */                                                    \
  X(map_over_frame_0, "map-over-frame-0", "3.1", "4 KiB map over a slot mapping frame 0 succeeds and replaces it", "size 4096, lv2[i2] not zero but its frame 0") \
  X(map_huge_over_table, "map-huge-over-table", "3.1", "huge map over an lv1 table pointer replaces it", "size 0x200000, lv1[i1] a table pointer (not checked)") \
  X(map_4k_over_huge, "map-4k-over-huge", "3.1", "4 KiB map where lv1 is a huge page: lv1 becomes a table pointer", "size 4096, lv1[i1] a huge page (rewritten as a table pointer)") \
  X(map_pa_low_bits, "map-pa-low-bits", "2.1", "map of a pa with bits 0-11 set (dropped)", "pa bits 0-11 not zero")           \
  X(map_pa_above_56_bits, "map-pa-above-56-bits", "2.1", "map of a pa with bits above 55 set (cut to the 44-bit frame)", "pa bits 56-63 not zero") \
  X(map_4k_frame_limit, "map-4k-frame-limit", "2.1", "4 KiB leaf at frame 2^44 - 1", "size 4096, pa >> 12 cut to 44 bits is 2^44 - 1")                 \
  X(map_huge_frame_limit, "map-huge-frame-limit", "2.1", "huge leaf within 511 frames of the 44-bit limit", "size 0x200000, frame of 2^44 - 512 or more") \
  X(map_huge_over_huge, "map-huge-over-huge", "3.1", "huge map over a valid huge page replaces it", "size 0x200000, lv1[i1] a valid huge page (not checked)") \
  X(unmap_swapped_out, "unmap-swapped-out", "3.1", "unmap of a swapped-out page succeeds", "size 4096, lv2[i2] v clear, not all zero")           \
  X(unmap_huge_over_table, "unmap-huge-over-table", "3.1", "huge unmap of an lv1 table pointer zeroes it", "size 0x200000, lv1[i1] a table pointer") \
  X(unmap_frame_0, "unmap-frame-0", "3.1", "4 KiB unmap of an entry with frame 0 and flags set succeeds", "size 4096, lv2[i2]'s frame 0 but the entry not all zero (the whole entry is tested)") \
  X(unmap_huge_swapped_out, "unmap-huge-swapped-out", "3.1", "huge unmap of a swapped-out huge page succeeds", "size 0x200000, lv1[i1] v clear, not all zero") \
  X(update_never_mapped_4k, "update_attribute-never-mapped-4k", "3.1", "update_attribute of an all-zero lv2 entry", "size 4096, lv2[i2] all zero (not checked)") \
  X(update_never_mapped_huge, "update_attribute-never-mapped-huge", "3.1", "update_attribute of an all-zero lv1 entry", "size 0x200000, lv1[i1] all zero (not checked)") \
  X(update_swapped_out, "update_attribute-swapped-out", "3.1", "update_attribute of a swapped-out page makes it valid", "size 4096, lv2[i2] v clear, not all zero") \
  X(update_to_no_rwx, "update_attribute-no-rwx", "3.1", "update_attribute to a byte with r, w and x clear", "the request's r, w and x all 0") \
  X(update_swapped_out_huge, "update_attribute-swapped-out-huge", "3.1", "huge update_attribute of a swapped-out huge page makes it valid", "size 0x200000, lv1[i1] v clear, r, w or x set") \
  X(update_4k_a_set, "update_attribute-4k-a-set", "3.1", "4 KiB update of an entry with a set and d clear: a cleared", "size 4096, lv2[i2]'s a set, d clear") \
  X(update_4k_d_set, "update_attribute-4k-d-set", "3.1", "4 KiB update of an entry with d set and a clear: d cleared", "size 4096, lv2[i2]'s d set, a clear") \
  X(update_huge_a_set, "update_attribute-huge-a-set", "3.1", "huge update of an entry with a set and d clear: a cleared", "size 0x200000, lv1[i1]'s a set, d clear") \
  X(update_huge_d_set, "update_attribute-huge-d-set", "3.1", "huge update of an entry with d set and a clear: d cleared", "size 0x200000, lv1[i1]'s d set, a clear") \
  X(swap_in_never_mapped, "swap_in-never-mapped", "3.2", "4 KiB swap_in of an all-zero slot succeeds, leaving 1", "size 4096, lv2[i2] all zero (not checked)") \
  X(swap_in_4k_under_huge, "swap_in-4k-under-huge", "3.2", "4 KiB swap_in where lv1 is a valid huge page succeeds", "size 4096, lv1[i1] valid but a leaf (its kind not checked), lv2[i2] v clear") \
  X(reclaim_evicts, "swap_out_all-evicts", "3.2", "swap_out_all evicts a page whose a is clear", "a 4 KiB page under a table pointer, v set, a clear")     \
  X(reclaim_evicts_dirty, "swap_out_all-evicts-dirty", "3.2", "swap_out_all evicts a page written (d) but never read (a)", "a 4 KiB page under a table pointer, v set, a clear, d set") \
  X(reclaim_evicts_huge, "swap_out_all-evicts-huge", "3.2", "swap_out_all evicts a huge page", "a huge page, v set, a clear")       \
  X(reclaim_evicts_4k_clean, "swap_out_all-evicts-4k-clean", "3.2", "swap_out_all evicts a 4 KiB page with a and d clear", "a 4 KiB page under a table pointer, v set, a clear, d clear") \
  X(reclaim_keeps_4k_accessed, "swap_out_all-keeps-4k-accessed", "3.2", "swap_out_all keeps a 4 KiB page with a set and d clear", "a 4 KiB page under a table pointer, v set, a set, d clear") \
  X(reclaim_keeps_4k_accessed_dirty, "swap_out_all-keeps-4k-accessed-dirty", "3.2", "swap_out_all keeps a 4 KiB page with a and d set", "a 4 KiB page under a table pointer, v set, a set, d set") \
  X(reclaim_evicts_huge_clean, "swap_out_all-evicts-huge-clean", "3.2", "swap_out_all evicts a huge page with a and d clear", "a huge page, v set, a clear, d clear") \
  X(reclaim_evicts_huge_dirty, "swap_out_all-evicts-huge-dirty", "3.2", "swap_out_all evicts a huge page with d set and a clear", "a huge page, v set, a clear, d set") \
  X(reclaim_keeps_huge_accessed, "swap_out_all-keeps-huge-accessed", "3.2", "swap_out_all keeps a huge page with a set and d clear", "a huge page, v set, a set, d clear") \
  X(reclaim_keeps_huge_accessed_dirty, "swap_out_all-keeps-huge-accessed-dirty", "3.2", "swap_out_all keeps a huge page with a and d set", "a huge page, v set, a set, d set") \
  X(reclaim_skips_invalid_block, "swap_out_all-skips-invalid-block", "3.2", "swap_out_all keeps an unaccessed 4 KiB page in a block whose lv1 is invalid", "lv1[b] v clear: its block not looked at") \
  X(reclaim_skips_under_huge, "swap_out_all-skips-block-under-huge", "3.2", "swap_out_all keeps an unaccessed 4 KiB page in a block whose lv1 is a huge page", "lv1[b] a valid huge page: its lv2 block not looked at") \
  X(split_fresh, "split-no-lv0", "3.3", "split succeeds on a table whose lv0 is invalid", "lv0 not valid (not checked)")             \
  X(split_zero_entry, "split-zero-entry", "3.3", "split of an all-zero lv1 entry", "lv1[b] all zero (v not checked)")                   \
  X(split_swapped_out, "split-swapped-out-huge", "3.3", "split of a swapped-out huge page", "lv1[b] v clear, r, w or x set (v not checked)")          \
  X(split_frame_wrap, "split-frame-wrap", "3.3", "split whose frames wrap past 2^44 - 1", "lv1[b]'s frame above 2^44 - 512: frames taken modulo 2^44")             \
  X(split_frame_limit, "split-frame-limit", "3.3", "split whose last frame is 2^44 - 1 exactly (no wrap)", "lv1[b]'s frame 2^44 - 512") \
  X(split_all_splits, "split_all-splits", "3.3", "split_all splits a huge page", "lv1[b] a valid leaf")                     \
  X(split_all_skips_swapped_out, "split_all-skips-swapped-out", "3.3", "split_all leaves a swapped-out huge page (split alone would split it)", "lv1[b] v clear, r, w or x set: not a valid leaf") \
  X(promote_mixed_w, "promote-mixed-w", "3.3", "promotion of pages that differ in w: the huge page lacks w", "the pages agree but on w, some with it, some without") \
  X(promote_first_without_w, "promote-first-page-without-w", "3.3", "promotion accepted where the first page lacks w and a later one has it", "the first page lacks w, a later page has it") \
  X(promote_later_without_w, "promote-later-page-without-w", "3.3", "promotion accepted where the first page has w and a later one lacks it: the huge page lacks w", "the first page has w, a later page lacks it") \
  X(promote_frame_limit, "promote-frame-limit", "3.3", "promotion accepted whose last frame is 2^44 - 1", "the first page's frame 2^44 - 512, the frames consecutive") \
  X(promote_over_huge, "promote-over-huge", "3.3", "promotion of a block whose lv1 entry is already a huge page", "lv1[b] a huge page (not checked)") \
  X(promote_all_promotes, "promote_all-promotes", "3.3", "promote_all promotes a block", "lv1[b] a table pointer, its block promotable")             \
  X(promote_all_refusal, "promote_all-refusal", "3.3", "promote_all traces a block's refusal and still returns 0", "lv1[b] a table pointer, its block refused") \
  X(promote_all_skips_huge, "promote_all-skips-huge", "3.3", "promote_all leaves a block whose lv1 is a huge page, whatever its lv2 block holds", "lv1[b] a leaf, not a table pointer (promote alone would scan the block)") \
  /* accesses */                                                                                  \
  X(access_4k_ok, "access-4k-ok", "4.1", "4 KiB access translated", "lv1[i1] a table pointer, lv2[i2] valid, the kinds allowed")                                   \
  X(access_huge_ok, "access-huge-ok", "4.1", "huge-page access translated", "lv1[i1] a huge page, the kinds allowed")                           \
  X(access_invalid_lv0, "access-invalid-lv0", "4.1", "no translation at lv0: \"ERROR: invalid lv0 at va: \"", "lv0 not valid") \
  X(access_invalid_lv1, "access-invalid-lv1", "4.1", "no translation at lv1: \"ERROR: invalid lv1 at va: \"", "lv0 valid, lv1[i1] not valid") \
  X(access_invalid_lv2, "access-invalid-lv2", "4.1", "no translation at lv2: err -1", "lv1[i1] a table pointer, lv2[i2] not valid")                 \
  X(access_no_read, "access-no-read", "4.1", "a read of a page without r: error bit 2", "is_read 1, the leaf's r clear")              \
  X(access_no_write, "access-no-write", "4.1", "a write to a page without w: error bit 4", "is_write 1, the leaf's w clear")           \
  X(access_no_exec, "access-no-exec", "4.1", "an exec of a page without x: error bit 8", "is_exec 1, the leaf's x clear")             \
  X(access_no_user, "access-no-user", "4.1", "a user access of a page without u: error bit 16", "is_user 1, the leaf's u clear")      \
  X(access_several_missing, "access-several-missing", "4.1", "an access missing two permissions or more", "two or more of the kinds asked lacking") \
  X(access_4k_denied, "access-4k-denied", "4.1", "4 KiB access refused for a permission", "lv2[i2] valid, a kind asked lacking")            \
  X(access_huge_denied, "access-huge-denied", "4.1", "huge-page access refused for a permission", "lv1[i1] a huge page, a kind asked lacking")    \
  X(access_sets_a, "access-sets-a", "4.1", "an access sets the leaf's a bit", "the first page passed, a clear before")                         \
  X(access_sets_d, "access-sets-d", "4.1", "a write sets the leaf's d bit", "is_write 1, the first page passed, d clear before")                           \
  X(access_write_not_a, "access-write-not-a", "4.1", "a write sets d and leaves a clear", "is_write 1: d set, a left clear")             \
  X(access_read_write_not_a, "access-read-write-not-a", "4.1", "an access both reading and writing sets d and leaves a clear", "is_read 1 and is_write 1: is_write decides") \
  X(access_exec_sets_a, "access-exec-sets-a", "4.1", "an exec without a write sets a, not d", "is_exec 1, is_write 0") \
  X(access_huge_write_not_a, "access-huge-write-not-a", "4.1", "a write to a huge page sets its d and leaves a clear", "lv1[i1] a huge page, is_write 1") \
  X(access_fails_keeps_bit, "access-fails-keeps-first-bit", "4.1", "an access refused at a later page: the first page keeps the a or d it gained", "the first page passed, a later page refused") \
  X(access_no_kinds, "access-no-kinds", "4.1", "an access asking for none of read, write, exec, user", "is_read, is_write, is_exec and is_user all 0") \
  X(access_entry_without_rwx, "access-entry-without-rwx", "4.1", "a valid lv2 entry with r, w, x clear translated like a leaf", "lv2[i2] v set, r, w, x clear (only v tested)") \
  X(access_pa_0, "access-pa-0", "1.1", "an access translated to pa 0: traced 0x0, result 0 0", "the first page's frame 0 and va's offset 0")        \
  X(access_later_page_fails, "access-later-page-fails", "4.1", "an access fails at a later page after its first page passed", "the first page passed, a later page refused") \
  X(access_huge_frame_bits, "access-huge-frame-bits", "4.1", "huge access whose frame's low bits meet va bits 12-20: OR-ed, not added", "the huge frame's low 9 bits meet va bits 12-20") \
  X(access_top_frame, "access-top-frame", "4.1", "an access translated at frame 2^44 - 1", "the first page's frame 2^44 - 1")            \
  /* where an access ends: va + size, one byte past its last */                                   \
  X(access_end_on_page, "access-end-on-page", "4.1", "an access ending on a page boundary: the page there is walked too", "(va + size) & 0xfff == 0, size not 0") \
  X(access_end_on_page_fails, "access-end-on-page-fails-past", "4.1", "the page beginning at va + size refuses an access that ends on it", "the page at va + size, on a page boundary, refused") \
  X(access_end_past_page, "access-end-past-page", "4.1", "an access ending just past a page boundary it crosses", "(va + size) & 0xfff == 1, crossing it") \
  X(access_end_before_page, "access-end-before-page", "4.1", "an access ending just before a page boundary", "(va + size) & 0xfff == 0xfff") \
  X(access_end_on_block, "access-end-on-block", "4.1", "an access ending on a block boundary: the next block is walked", "(va + size) & 0x1fffff == 0, size not 0") \
  X(access_end_on_block_lv1, "access-end-on-block-lv1-invalid", "4.1", "an access ending on a block boundary refused by the next block's invalid lv1", "the block at va + size, on a block boundary, has lv1 not valid") \
  X(access_end_past_block, "access-end-past-block", "4.1", "an access ending just past a block boundary it crosses", "(va + size) & 0x1fffff == 1, crossing it") \
  X(access_end_before_block, "access-end-before-block", "4.1", "an access ending just before a block boundary", "(va + size) & 0x1fffff == 0x1fffff") \
  X(access_size_0, "access-size-0", "4.1", "an access of size 0: one page walked", "size 0")                    \
  X(access_model_end, "access-model-end", "2.1", "an access whose va + size is the model's last byte, 7fffff", "va + size == 0x7fffff") \
  /* the trace's base around a request */                                                         \
  X(trailer_hex, "trailer-hex", "1.1", "a trailer's ret in hexadecimal: the operation left the trace hex", "a failure whose messages left the trace hexadecimal") \
  X(trailer_hex_sum, "trailer-hex-sum", "1.1", "a pid -1 trailer's ret -2 or -3 in hexadecimal (fffffffe, fffffffd)", "pid -1, two or three failures, the trace left hexadecimal") \
  X(trailer_dec_sum, "trailer-dec-sum", "1.1", "a pid -1 trailer's ret -2 or -3 in decimal", "pid -1, two or three failures, the trace decimal")         \
  X(trailer_dec_after_hex, "trailer-dec-after-hex", "1.1", "a failed request's trailer in decimal although the request before left the trace hex", "a failure after a request that left the trace hexadecimal") \
  X(header_dec_after_hex, "header-dec-after-hex", "1.1", "a header's op_type 10 or more in decimal although the request before left the trace hex", "op_type of 10 or more after a request that left the trace hexadecimal") \
  /* where the run stops */                                                                       \
  X(unsupported_op, "unsupported-op_type", "1.1", "\"ERROR: unsupported op_type: \", \"ERROR: req_handler ret: \", status 255", "op_type outside 0-10") \
  X(unsupported_op_negative, "unsupported-op_type-negative", "1.1", "an op_type below 0 stops the run", "op_type below 0") \
  X(unsupported_op_dec, "unsupported-op_type-dec", "1.1", "the stopping messages in decimal: ret -1", "op_type outside 0-10, the diagnostics decimal")   \
  X(unsupported_op_hex, "unsupported-op_type-hex", "1.1", "the stopping messages in hexadecimal (a size error left the stream hex): ret ffffffff", "op_type outside 0-10 after a size error left the diagnostics hexadecimal") \
  X(stop_lines_after, "stop-lines-after", "1.1", "lines after the stopping line, which are not read", "a line after an op_type outside 0-10")   \
  /* accepted number and line forms */                                                            \
  X(form_0x, "form-0x", "1.1", "a hexadecimal field with the prefix 0x", "a hex field begins 0x")                              \
  X(form_0X, "form-0X", "1.1", "a hexadecimal field with the prefix 0X", "a hex field begins 0X")                              \
  X(form_upper_hex, "form-upper-hex", "1.1", "upper-case hexadecimal digits", "a hex field has a digit A-F")                         \
  X(form_hex_leading_zero, "form-hex-leading-zero", "1.1", "a hexadecimal field with leading zeros", "a hex field has a leading 0")  \
  X(form_dec_leading_zero, "form-dec-leading-zero", "1.1", "a pid or op_type with leading zeros (decimal, not octal)", "pid or op_type has a leading 0") \
  X(form_tab, "form-tab", "1.1", "a tab between fields", "a tab between fields")                                              \
  X(form_other_space, "form-other-space", "1.1", "a vertical tab or form feed between fields", "a \\v or \\f between fields")         \
  X(form_blank_run, "form-blank-run", "1.1", "a run of blanks between fields", "two or more blanks between fields")                        \
  X(form_leading_space, "form-leading-space", "1.1", "white space before the pid", "white space before the pid")                    \
  X(form_extra_fields, "form-extra-fields", "1.1", "words after the op_type's last field (ignored)", "a word after the op_type's last field")  \
  X(form_crlf, "form-crlf", "1.1", "a request line ending in a carriage return", "a request line ends in \\r")                      \
  X(form_comment, "form-comment", "1.1", "a comment line (# in the first column)", "the line begins with #")                    \
  X(form_comment_crlf, "form-comment-crlf", "1.1", "a comment ending in a carriage return", "a comment ends in \\r")           \
  X(form_comment_request, "form-comment-request", "1.1", "a comment that reads like a request (#0 ...)", "the line begins with # and a request") \
  X(form_empty_line, "form-empty-line", "1.1", "an empty line", "the line is empty")                                       \
  X(form_no_final_lf, "form-no-final-lf", "1.1", "a last line without a line feed, still read", "the file's last byte is not a line feed")

namespace ptsim::inspect {

// Values run from 0 in list order: swap_in_326 is 0, swap_in_326_hex 1, swap_in_337 2. An entry
// inserted in the middle shifts the values after it, so a number kept outside one build goes stale
// where the name does not. Corners do not exclude each other, so one request needs a set or a
// counter per corner, not a single Corner. An access at va 0x1ff000 of size 0x1000 ends at
// 0x200000, where both the low 12 and the low 21 bits are zero: by their conditions it is in
// access_end_on_page and access_end_on_block alike.
enum class Corner : unsigned {
// Keeps the identifier and drops the four texts. The identifier must therefore be a legal C++ name
// and unique in the list: a repeated one fails to compile here, while a repeated name string would
// pass unnoticed. form_0x and form_0X differ in case alone, as do their names "form-0x" and
// "form-0X", so a lookup that ignores case would confuse the two.
#define PTSIM_CORNER_ID(id, name, section, description, condition) id,
  // The expansion leaves a comma after the last enumerator, which an enum allows. No entry for the
  // count is added at the end, so each enumerator has a row in kCorners. The helper macro is
  // dropped right after use, but PTSIM_CORNERS stays defined, and an includer can expand the same
  // list with an X of its own, in the same order.
  PTSIM_CORNERS(PTSIM_CORNER_ID)
#undef PTSIM_CORNER_ID
};

// The texts of one corner, without its identifier. The fields point to string literals, which live
// as long as the program, so a CornerInfo may be copied freely and nothing is to be released. The
// rows are filled by position, and all four fields have the same type: reordering them here
// without reordering PTSIM_CORNER_INFO would still compile and put the texts under the wrong
// fields.
struct CornerInfo {
  // The name cannot be derived from the identifier by exchanging underscores and hyphens:
  // reclaim_evicts is named "swap_out_all-evicts", op_reclaim_one "op-swap_out_all-one" and
  // promote_457_other "promote-457-other-flags". Going from a name to its Corner takes a search of
  // kCorners, the index found being the enumerator's value. Names hold no blanks, so one reads as
  // a single word in a line of text; a new name should keep to that.
  const char* name;
  // Text such as "3.2", not a number. The list is grouped by kind of corner, not by section:
  // refusal_after_hex, of section 1.1, stands between entries of 3.3 and 3.2. Output grouped by
  // section has to gather its rows from the whole table; starting a new group whenever the section
  // changes would show the same section several times.
  const char* section;
  // Some descriptions lean on the entry before them: swap_in_326_hex says "the same refusal
  // written 146", which is 326 in hexadecimal (0x146 = 256 + 70), just as 337 becomes 151 and 342
  // becomes 156. Moving or showing such an entry alone loses what "the same" refers to. Messages
  // are quoted inside the text with real double quotes, so a format that quotes its strings has to
  // escape them.
  const char* description;
  // Plain text that no compiler checks, so a change to a rule has to be carried over here by hand.
  // Control characters are written with a doubled backslash, as in "a \\v or \\f between fields":
  // the string holds a backslash and a letter, and printing it shows \v without sending a vertical
  // tab. Boundary conditions are exact: for va 0x1000, size 0xfff ends at 0x1fff (before the page
  // boundary), 0x1000 at 0x2000 (on it) and 0x1001 at 0x2001 (just past it).
  const char* condition;  // what the rule tests, in words
};

// The row of a corner c is kCorners[static_cast<size_t>(c)]; the cast is needed because Corner is
// a scoped enum. The pairing holds because both expansions read the same list in the same order,
// so a row added, removed or sorted here by hand would shift every text after it onto the wrong
// corner. The array takes its length from the rows, and being inline it is one object shared by
// all the source files that include the header. An index is not checked: a Corner cast from an
// arbitrary number must first be compared with kCornerCount.
inline constexpr CornerInfo kCorners[] = {
#define PTSIM_CORNER_INFO(id, name, section, description, condition) \
  {name, section, description, condition},
    PTSIM_CORNERS(PTSIM_CORNER_INFO)
#undef PTSIM_CORNER_INFO
};
// Derived from the array, so a new line in the list changes it with no edit here: with three rows
// of four 8-byte pointers it would be 96 / 32 = 3. Valid indexes are 0 to kCornerCount - 1, and
// the same number is the count of enumerators in Corner. As a constant expression it can size an
// array with one slot per corner. The division works on the array itself; applied to a pointer to
// its first row it would give a meaningless result.
inline constexpr size_t kCornerCount = sizeof kCorners / sizeof kCorners[0];

}  // namespace ptsim::inspect
