// ptsim-inspect gen --profile edges: request files aimed at the corners
// where implementations of the request format and the table rules disagree.
//
// The file is a series of aims.  Each aim prepares the tables with a few
// ordinary requests, then writes a comment "# aim NAME" and the one request
// the aim is about: a numbered refusal, an error message, a number base left
// over from an earlier message or process, a range that ends on a boundary,
// a frame at the 44-bit limit, and so on.  Each step of a preparation first
// looks at ptsim's own tables (proc_vms), which LineSink keeps up to date by
// carrying out every line through the request handler: no table rule is
// applied here, so the tables a request meets are always ptsim's.
//
// The lines use every number form the request format accepts (0x and 0X,
// upper and mixed case, leading zeros, in decimal fields too), tabs and runs
// of blanks between fields, blanks before the first, fields after the last,
// CRLF line ends, comments and empty lines.  Every line is input the format
// defines: no malformed line, no pid outside -1..2, every va in the
// modelled 8 MiB and every access's last walked page too.  No op_type is
// outside 0-10 but in the files that stop the run (edges_stop): there the
// third request from the end has one, after a size error (or, every other
// such seed, no size error at all) and a map that leaves the trace
// hexadecimal, and the two requests after it are never read.
//
// This header is the profile's index: the generator's shared state and
// helpers, and the aim table (Edges::kAims) that names every aim with its
// weight and the file of its op family.
//   edges.cpp         the driver: the fresh-table prologue, the loop over the
//                     aim table, plain requests, size errors, the stop lines
//   edges_forms.cpp   the number and line forms, the request writers
//   edges_state.cpp   the choices of pid, page, frame and permissions, and
//                     the preparations that reach a table state
//   edges_map.cpp     map, unmap and update_attribute aims
//   edges_swap.cpp    swap_in, swap_out and swap_out_all aims
//   edges_huge.cpp    split and promote aims, one block or all
//   edges_access.cpp  access aims
#pragma once

#include <cstdint>
#include <string>

#include "gen/gen.h"
#include "gen/request_line.h"

namespace ptsim::inspect::gen::edges {

constexpr uint64_t k4k = PAGE_SIZE;
constexpr uint64_t k2m = HUGE_PAGE_SIZE;
constexpr unsigned kBlocks = LV1_ENTRIES;
constexpr unsigned kBlockPages = BLOCK_ENTRIES;
constexpr uint64_t kTopFrame = PPN_LIMIT - 1;

// Permission bits of a request (map, update) and kinds of an access, in the
// flag byte's positions.
constexpr uint8_t kR = PTE_R, kW = PTE_W, kX = PTE_X, kU = PTE_U;
constexpr uint8_t kRwx = kR | kW | kX;

inline uint64_t page_va(unsigned i) { return uint64_t{i} * k4k; }
inline uint64_t block_va(unsigned b) { return uint64_t{b} * k2m; }

inline PageTableEntry lv1(int p, unsigned b) { return proc_vms[p].lv1_at(static_cast<int>(b)); }
inline PageTableEntry lv2(int p, unsigned i) { return proc_vms[p].lv2_at(static_cast<int>(i)); }
inline bool lv0_valid(int p) { return proc_vms[p].lv0_at(0).is_valid(); }

// The edges profile's forms of a request line: now and then leading white
// space, leading zeros, upper case and 0x, wider separators, fields after the
// last one the operation needs, white space or a carriage return at the end.
class VariedStyle {
 public:
  explicit VariedStyle(Rng& rng) : rng_(rng) {}

  std::string lead();
  // A decimal field (pid, op_type), now and then with leading zeros.
  std::string decimal(int v);
  // A hexadecimal field in one of the accepted forms.
  std::string hex(uint64_t v);
  std::string separator();
  std::string tail();

 private:
  Rng& rng_;
};

class Edges {
 public:
  Edges(LineSink& sink, uint64_t seed);

  // Writes the whole file: the prologue, aims until the sink has no room,
  // and, in a stopping file, the stop lines.
  void run();

 private:
  // ---- Writing lines (edges_forms.cpp) ---------------------------------------

  static Field hx(uint64_t v) { return {true, v}; }
  static RequestValues perms(uint8_t perm);
  // Writes one request line: pid, op_type and the fields, in varied forms.
  void req(int pid, int op, const RequestValues& v);
  std::string req_line(int pid, int op, const Fields& fields);
  // Writes the comment that names the aim of the next request, and now and
  // then another line ptsim skips.
  void aim(const char* name);

  // ---- Requests (edges_forms.cpp) --------------------------------------------

  void map(int pid, uint64_t size, uint64_t va, uint64_t pa, uint8_t perm);
  void swap_in(int pid, uint64_t size, uint64_t va);
  void update(int pid, uint64_t size, uint64_t va, uint8_t perm);
  void unmap(int pid, uint64_t size, uint64_t va);
  void swap_out(int pid, uint64_t size, uint64_t va);
  void reclaim(int pid);
  void split(int pid, uint64_t size, uint64_t va);
  void split_all(int pid, uint64_t size);
  void promote(int pid, uint64_t size, uint64_t va);
  void promote_all(int pid, uint64_t size);
  // An access of the kinds in `kinds` (kR read, kW write, kX exec, kU user).
  void access(int pid, uint64_t size, uint64_t va, uint8_t kinds);
  // An access cut short so that its last walked page is inside the model.
  void access_clamped(int pid, uint64_t size, uint64_t va, uint8_t kinds);

  // ---- Choices (edges_state.cpp) ---------------------------------------------

  // Process numbers an aim works on: one process, or -1 for all three.
  int pick_pid();
  static int first(int pid) { return pid < 0 ? 0 : pid; }
  static int last(int pid) { return pid < 0 ? NUM_PROCS - 1 : pid; }

  unsigned pick_block();
  // A page of block b, often one at either end of the block.
  unsigned pick_page(unsigned b);
  unsigned pick_page();
  // The va of page i for a maintenance request: operations index by va, so
  // any byte of the page selects it.
  uint64_t va_in(unsigned i);
  uint64_t va_in_block(unsigned b);
  // Permissions: at least one of r, w, x, so that the page is a leaf.
  uint8_t pick_perm();
  // The physical address of a 4 KiB page: mostly ordinary, sometimes frame
  // 0, the last 44-bit frame, low bits that the frame drops, or bits above
  // the 44-bit frame that it cuts off.
  uint64_t pick_pa();
  // A frame that can start a huge page's 512 frames without reaching the
  // 44-bit limit, 512-aligned or not.
  uint64_t pick_huge_frame();
  // A frame within 511 of the 44-bit limit: splitting wraps its block.
  uint64_t pick_limit_frame();
  // Kinds an access may ask for given the flag byte it meets, so that it
  // passes the permission check.
  uint8_t allowed_kinds(uint8_t attr);

  // ---- Reaching a state (edges_state.cpp) ------------------------------------
  // Each of these writes ordinary requests for process p until its tables
  // are as named; they look at the tables after every request.

  // lv0 valid; the page used lies outside block `avoid`.
  void ensure_lv0(int p, unsigned avoid);
  // lv1[b] a table pointer.
  void ensure_table(int p, unsigned b);
  // lv1[b] a valid huge page.
  void ensure_huge(int p, unsigned b);
  // lv1[b] valid, of either kind.
  void ensure_lv1_valid(int p, unsigned b);
  // lv1[b] invalid, lv0 valid.
  void ensure_lv1_invalid(int p, unsigned b);
  // lv1[b] all zero.
  void ensure_lv1_zero(int p, unsigned b);
  // lv2[i] valid (a page in memory) under a table pointer.
  void ensure_page(int p, unsigned i);
  // lv2[i] valid and holding a frame other than 0.
  void ensure_framed(int p, unsigned i);
  // lv2[i] holding a frame with v clear (a page swapped out).
  void ensure_swapped(int p, unsigned i);
  // lv2[i] all zero under a table pointer.
  void ensure_slot_free(int p, unsigned i);
  // Block b: a huge page mapped and split at once.
  void split_block(int p, unsigned b, uint64_t frame, uint8_t perm);

  // ---- The driver (edges.cpp) ------------------------------------------------

  // The corners of fresh tables, whose lv0 no map has set yet.
  void prologue();
  // One aim drawn from kAims, or a plain request.
  void step();
  // The end of a file that stops the run.
  void stop_run();
  // A request of any op_type on the tables as they are, without an aim.
  void plain();
  // A size every operation refuses, on any op_type.
  void size_error();

  // ---- The aims, by op family ------------------------------------------------

  // edges_swap.cpp
  void swap_in_326();
  void swap_in_337();
  void swap_in_342();
  void swap_in_back();
  void swap_in_empty();
  void swap_in_huge_not_leaf();
  void swap_out_corners();
  void reclaim_written();
  void reclaim_plain();
  // edges_huge.cpp
  void split_516();
  void split_huge();
  void split_invalid();
  void promote_442();
  void promote_446();
  void promote_457();
  void promote_mixed_w();
  void promote_over_huge();
  void all_blocks();
  // edges_access.cpp
  void access_ok();
  void access_denied();
  void access_invalid();
  void access_range();
  void access_huge_or();
  void access_top_frame();
  // edges_map.cpp
  void map_mapped();
  void map_all_two();
  void map_frame_0();
  void map_swapped();
  void map_huge_over();
  void unmap_corners();
  void update_corners();

  struct Aim {
    unsigned weight;  // in thousandths of the steps
    void (Edges::*run)();
  };
  static const Aim kAims[];

  LineSink& sink_;
  Rng rng_;
  VariedStyle style_;  // draws from rng_
  EdgesStop stop_;
};

// The aim table: what a step of the profile does.  Weights in thousandths;
// whatever is left over goes to plain requests.  A step draws once and
// walks the table in order, so the order and the weights are part of the
// files each seed gives.
inline const Edges::Aim Edges::kAims[] = {
    {30, &Edges::swap_in_326},       {30, &Edges::swap_in_337},
    {30, &Edges::swap_in_342},       {25, &Edges::swap_in_back},
    {20, &Edges::swap_in_empty},     {15, &Edges::swap_in_huge_not_leaf},
    {25, &Edges::split_516},         {25, &Edges::split_huge},
    {15, &Edges::split_invalid},     {30, &Edges::promote_442},
    {25, &Edges::promote_446},       {25, &Edges::promote_457},
    {30, &Edges::promote_mixed_w},   {10, &Edges::promote_over_huge},
    {15, &Edges::all_blocks},        {50, &Edges::size_error},
    {40, &Edges::access_ok},         {40, &Edges::access_denied},
    {20, &Edges::access_invalid},    {55, &Edges::access_range},
    {15, &Edges::access_huge_or},    {10, &Edges::access_top_frame},
    {15, &Edges::reclaim_written},   {25, &Edges::map_mapped},
    {15, &Edges::map_all_two},       {10, &Edges::map_frame_0},
    {10, &Edges::map_swapped},       {15, &Edges::map_huge_over},
    {35, &Edges::unmap_corners},     {30, &Edges::update_corners},
    {35, &Edges::swap_out_corners},  {10, &Edges::reclaim_plain},
};

}  // namespace ptsim::inspect::gen::edges
