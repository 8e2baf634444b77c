// The fast twins of PageTable's operations.
//
// The contract of every function here: called where its plain twin (named
// beside it) would be, it writes exactly the bytes and makes exactly the
// table changes that plain function would, with the same status and the
// same outputs, or it declines (says so by its result, having written and
// changed nothing) and the plain function runs.  Only a build with fast
// paths (kFastPaths) calls them; the tests hold each to its twin.
//
// Each *_fast.cpp file lists its tricks at its top, with the figure that
// pays for each (bench/README.md keeps the full tables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_table/page_table.h"

namespace ptsim {

class TableFast {
 public:
  // ---- walk_fast.cpp: twins of walk_page_plain and walk_page_table_plain
  static int32_t walk_page(PageTable& t, const MemAccessReq& req, uint64_t va, uint64_t& pa);
  static int32_t walk_page_table(PageTable& t, const MemAccessReq& req, uint64_t va,
                                 uint64_t size, uint64_t& pa);

  // ---- map_fast.cpp: twins of handle_map_plain and handle_unmap_plain
  static int32_t map(PageTable& t, uint64_t size, uint64_t va, uint64_t pa,
                     PTEAttribute table_attr, PTEAttribute leaf_attr);
  static int32_t unmap(PageTable& t, uint64_t size, uint64_t va);

  // ---- swap_fast.cpp: twin of handle_swap_out_all_plain
  static int32_t swap_out_all(PageTable& t);

  // ---- huge_fast.cpp: twins of do_split_hugepage_plain and do_promote_plain
  // for lv1 index block.  Each declines (false, nothing written or changed)
  // where it does not do the work itself: split for a table pointer (the
  // refusal) and for frames that would pass the 44-bit limit, promote for a
  // block that fails its checks (the plain checks find the refusal) and for
  // a first page with neither r nor x.  When they do it, the status is 0.
  static bool split(PageTable& t, size_t block);
  static bool promote(PageTable& t, size_t block);

  // ---- report_fast.cpp: twins of report_block_plain and report_all_plain
  static void report_block(OutStream& stream, const PageTable* tables, const PageTable& first);
  static void report_all(OutStream& stream, const PageTable* tables, int n);

  // What rewriting an lv2 block changes in its summary (huge_fast.cpp).
  struct BlockTerms;

 private:
  // The walk's pieces (walk_fast.cpp, which says what each does).
  template <WalkTrace::CurVa kCurVa>
  static int32_t walk_one(PageTable& t, uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa);
  __attribute__((always_inline)) static bool first_page(PageTable& t, const MemAccessReq& req,
                                                        uint64_t va, uint64_t size,
                                                        uint64_t& pa);
  static uint64_t block_rest(PageTable& t, uint8_t need, uint8_t mark, uint64_t va,
                             uint64_t end);
  __attribute__((noinline)) static uint64_t block_run(PageTable& t,
                                                      const WalkTrace::Start& start,
                                                      uint8_t need, uint8_t mark, uint64_t va,
                                                      uint64_t stop);
  struct PassedPages;
  __attribute__((always_inline)) static PassedPages pass_run(PageTable& t,
                                                             const WalkTrace::Start& start,
                                                             uint8_t need, uint8_t mark,
                                                             uint64_t i2, uint64_t stop,
                                                             char* p);
  __attribute__((noinline)) static uint64_t pass_pages(PageTable& t,
                                                       const WalkTrace::Start& start,
                                                       uint8_t need, uint8_t mark, uint64_t va,
                                                       uint64_t stop);
  __attribute__((noinline)) static int32_t later_pages(PageTable& t, uint8_t need, uint8_t mark,
                                                       uint64_t va, uint64_t end);
  __attribute__((noinline)) static int32_t any_access(PageTable& t, const MemAccessReq& req,
                                                      uint64_t va, uint64_t size, uint64_t& pa);

  // The bookkeeping of a rewritten lv2 block (huge_fast.cpp).
  __attribute__((noinline)) static void account_block(PageTable& t, size_t block, uint8_t flags,
                                                      const BlockTerms& change);

  // A map's or unmap's lv0 and lv1 lines (map_fast.cpp).
  __attribute__((always_inline)) static void put_upper_lines(PageTable& t,
                                                             OutStream::Burst& line,
                                                             uint64_t i1, uint64_t e0,
                                                             uint64_t e1);

  // One table's summary lines (report_fast.cpp).
  __attribute__((always_inline)) static void report_lines(OutStream& stream,
                                                          const PageTable& table);
  __attribute__((always_inline)) static char* put_lines(char* p, const PageTable& table);
  __attribute__((noinline)) static void report_block_by_pieces(OutStream& stream,
                                                               const PageTable* tables);
};

}  // namespace ptsim
