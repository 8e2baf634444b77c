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
#include <cstdint>
#include <initializer_list>
#include <string>

#include "gen/gen.h"
#include "gen/request_line.h"

namespace ptsim::inspect::gen {

namespace {

constexpr uint64_t k4k = PAGE_SIZE;
constexpr uint64_t k2m = HUGE_PAGE_SIZE;
constexpr unsigned kBlocks = LV1_ENTRIES;
constexpr unsigned kBlockPages = BLOCK_ENTRIES;
constexpr uint64_t kTopFrame = PPN_LIMIT - 1;

// Permission bits of a request (map, update) and kinds of an access, in the
// flag byte's positions.
constexpr uint8_t kR = PTE_R, kW = PTE_W, kX = PTE_X, kU = PTE_U;
constexpr uint8_t kRwx = kR | kW | kX;

uint64_t page_va(unsigned i) { return uint64_t{i} * k4k; }
uint64_t block_va(unsigned b) { return uint64_t{b} * k2m; }

PageTableEntry lv1(int p, unsigned b) { return proc_vms[p].lv1_at(static_cast<int>(b)); }
PageTableEntry lv2(int p, unsigned i) { return proc_vms[p].lv2_at(static_cast<int>(i)); }
bool lv0_valid(int p) { return proc_vms[p].lv0_at(0).is_valid(); }

// Sizes every maintenance operation refuses (splitting refuses 0x200000 as
// well, promotion 0x1000).
constexpr uint64_t kBadPageSizes[] = {0,       1,        0xfff,    0x1001,   0x2000,
                                      0x1fffff, 0x200001, 0x400000, 0x100000000,
                                      ~uint64_t{0}};

// Request lines of a stopping file's end: the size error or plain request,
// the map, the stopping line and the two lines after it.
constexpr uint64_t kStopTail = 5;

}  // namespace

EdgesStop edges_stop(uint64_t seed, uint64_t lines) {
  EdgesStop s;
  if (seed % 3 != 2 || lines < kStopTail) return s;
  // Over each four stopping seeds, every base with either sign.
  const uint64_t k = seed / 3;
  s.stops = true;
  s.hex = k % 2 == 0;
  s.negative = ((k % 2) ^ ((k / 2) % 2)) != 0;
  return s;
}

namespace {

// The edges profile's forms of a request line: now and then leading white
// space, leading zeros, upper case and 0x, wider separators, fields after the
// last one the operation needs, white space or a carriage return at the end.
class VariedStyle {
 public:
  explicit VariedStyle(Rng& rng) : rng_(rng) {}

  std::string lead() {
    if (rng_.per_mille(30)) return rng_.per_mille(500) ? " " : "\t";
    return {};
  }

  // A decimal field (pid, op_type), now and then with leading zeros.
  std::string decimal(int v) {
    const int64_t w = v;  // -v would overflow for the least int
    std::string digits = std::to_string(w < 0 ? -w : w);
    if (rng_.per_mille(40)) digits.insert(0, 1 + rng_.ubelow(2), '0');
    return (v < 0 ? "-" : "") + digits;
  }

  // A hexadecimal field in one of the accepted forms.
  std::string hex(uint64_t v) {
    static const char kLower[] = "0123456789abcdef";
    std::string digits;
    do {
      digits.insert(digits.begin(), kLower[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    const unsigned casing = rng_.ubelow(100);
    for (char& c : digits) {
      const bool upper = casing < 12 || (casing < 18 && rng_.per_mille(500));
      if (upper && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    }
    if (rng_.per_mille(100)) digits.insert(0, 1 + rng_.ubelow(3), '0');
    const unsigned prefix = rng_.ubelow(100);
    if (prefix < 20) return "0x" + digits;
    if (prefix < 30) return "0X" + digits;
    return digits;
  }

  std::string separator() {
    const unsigned r = rng_.ubelow(100);
    return r < 86 ? " " : r < 92 ? "  " : r < 97 ? "\t" : r < 99 ? " \t " : "\v";
  }

  std::string tail() {
    std::string line;
    // Fields after the last one the operation needs are ignored.
    static const char* const kExtra[] = {" 0", " 1 0 1", " ff", "\tignored words",
                                         " # not a comment"};
    if (rng_.per_mille(40)) line += rng_.pick(kExtra);
    if (rng_.per_mille(20)) line += rng_.per_mille(500) ? " " : "\t ";
    if (rng_.per_mille(40)) line += '\r';  // a CRLF line
    return line;
  }

 private:
  Rng& rng_;
};

class Edges {
 public:
  Edges(LineSink& sink, uint64_t seed)
      : sink_(sink),
        rng_(seed ^ 0x6564676573ull),
        style_(rng_),
        stop_(edges_stop(seed, sink.limit())) {}

  void run() {
    const uint64_t total = sink_.limit();
    if (stop_.stops) sink_.set_limit(total - kStopTail);
    prologue();
    while (sink_.room()) step();
    if (stop_.stops) {
      sink_.set_limit(total);
      stop_run();
    }
  }

 private:
  // ---- Writing lines -------------------------------------------------------

  static Field hx(uint64_t v) { return {true, v}; }
  static RequestValues perms(uint8_t perm) {
    return {.r = (perm & kR) != 0, .w = (perm & kW) != 0, .x = (perm & kX) != 0,
            .u = (perm & kU) != 0};
  }

  // Writes one request line: pid, op_type and the fields, in varied forms.
  void req(int pid, int op, const RequestValues& v) {
    sink_.request(req_line(pid, op, Fields(op, v)));
  }
  std::string req_line(int pid, int op, const Fields& fields) {
    return request_line(style_, pid, op, fields);
  }

  // Writes the comment that names the aim of the next request, and now and
  // then another line ptsim skips.
  void aim(const char* name) {
    std::string text = std::string("# aim ") + name;
    if (rng_.per_mille(40)) text += '\r';
    sink_.skipped(text);
    const unsigned r = rng_.ubelow(1000);
    if (r < 20) {
      sink_.skipped("");
    } else if (r < 25) {
      sink_.skipped("#0 0 1000 0 3000 1 1 0 0");
    } else if (r < 30) {
      sink_.skipped("#");
    } else if (r < 33) {
      sink_.skipped("#\t-1 12");
    }
  }

  // ---- Requests --------------------------------------------------------------

  void map(int pid, uint64_t size, uint64_t va, uint64_t pa, uint8_t perm) {
    RequestValues v = perms(perm);
    v.size = size;
    v.va = va;
    v.pa = pa;
    req(pid, OP_MAP, v);
  }
  void swap_in(int pid, uint64_t size, uint64_t va) {
    req(pid, OP_SWAP_IN, {.size = size, .va = va});
  }
  void update(int pid, uint64_t size, uint64_t va, uint8_t perm) {
    RequestValues v = perms(perm);
    v.size = size;
    v.va = va;
    req(pid, OP_UPDATE_ATTRIBUTE, v);
  }
  void unmap(int pid, uint64_t size, uint64_t va) { req(pid, OP_UNMAP, {.size = size, .va = va}); }
  void swap_out(int pid, uint64_t size, uint64_t va) {
    req(pid, OP_SWAP_OUT, {.size = size, .va = va});
  }
  void reclaim(int pid) { req(pid, OP_SWAP_OUT_ALL, {}); }
  void split(int pid, uint64_t size, uint64_t va) { req(pid, OP_SPLIT, {.size = size, .va = va}); }
  void split_all(int pid, uint64_t size) { req(pid, OP_SPLIT_ALL, {.size = size}); }
  void promote(int pid, uint64_t size, uint64_t va) {
    req(pid, OP_PROMOTE, {.size = size, .va = va, .flag = rng_.per_mille(500)});
  }
  void promote_all(int pid, uint64_t size) {
    req(pid, OP_PROMOTE_ALL, {.size = size, .flag = rng_.per_mille(500)});
  }
  // An access of the kinds in `kinds` (kR read, kW write, kX exec, kU user).
  void access(int pid, uint64_t size, uint64_t va, uint8_t kinds) {
    RequestValues v = perms(kinds);
    v.size = size;
    v.va = va;
    req(pid, OP_MACC, v);
  }

  // ---- Choices -------------------------------------------------------------------

  // Process numbers an aim works on: one process, or -1 for all three.
  int pick_pid() { return rng_.per_mille(200) ? -1 : static_cast<int>(rng_.ubelow(3)); }
  static int first(int pid) { return pid < 0 ? 0 : pid; }
  static int last(int pid) { return pid < 0 ? NUM_PROCS - 1 : pid; }

  unsigned pick_block() { return rng_.ubelow(kBlocks); }
  // A page of block b, often one at either end of the block.
  unsigned pick_page(unsigned b) {
    static const unsigned kEnds[] = {0, 1, 2, 255, 256, 510, 511};
    const unsigned k = rng_.per_mille(450) ? rng_.pick(kEnds) : rng_.ubelow(kBlockPages);
    return b * kBlockPages + k;
  }
  unsigned pick_page() { return pick_page(pick_block()); }
  // The va of page i for a maintenance request: operations index by va, so
  // any byte of the page selects it.
  uint64_t va_in(unsigned i) {
    return page_va(i) + (rng_.per_mille(150) ? rng_.below(k4k) : 0);
  }
  uint64_t va_in_block(unsigned b) {
    return block_va(b) + (rng_.per_mille(150) ? rng_.below(k2m) : 0);
  }

  // Permissions: at least one of r, w, x, so that the page is a leaf.
  uint8_t pick_perm() {
    static const uint8_t kCommon[] = {kR | kW | kU, kR | kX | kU, kR | kU, kR | kW, kR,
                                      kW,           kX | kU,      kR | kW | kX | kU};
    if (rng_.per_mille(700)) return rng_.pick(kCommon);
    uint8_t p = static_cast<uint8_t>(rng_.ubelow(16) << 1);
    if ((p & kRwx) == 0) p |= kR;
    return p;
  }

  // The physical address of a 4 KiB page: mostly ordinary, sometimes frame
  // 0, the last 44-bit frame, low bits that the frame drops, or bits above
  // the 44-bit frame that it cuts off.
  uint64_t pick_pa() {
    const unsigned r = rng_.ubelow(100);
    if (r < 3) return 0;
    if (r < 7) return kTopFrame << 12;
    if (r < 9) return (uint64_t{1} << 60) | ((0x100 + rng_.below(0xfff00)) << 12);
    const uint64_t pa = (0x100 + rng_.below(0xfff00)) << 12;
    return r < 20 ? pa | rng_.below(k4k) : pa;
  }
  // A frame that can start a huge page's 512 frames without reaching the
  // 44-bit limit, 512-aligned or not.
  uint64_t pick_huge_frame() {
    const uint64_t f = (1 + rng_.below(0x7fe)) * kBlockPages;
    return rng_.per_mille(300) ? f + 1 + rng_.below(kBlockPages - 1) : f;
  }
  // A frame within 511 of the 44-bit limit: splitting wraps its block.
  uint64_t pick_limit_frame() { return kTopFrame - rng_.below(kBlockPages - 1); }

  // Kinds an access may ask for given the flag byte it meets, so that it
  // passes the permission check: one of r, w, x that the byte has (or none),
  // and user when the byte has u.
  uint8_t allowed_kinds(uint8_t attr) {
    uint8_t kinds = 0;
    const uint8_t have = attr & kRwx;
    if (have != 0) {
      for (;;) {
        const uint8_t k = static_cast<uint8_t>(kR << rng_.ubelow(3));
        if ((have & k) != 0) {
          kinds = k;
          break;
        }
      }
    }
    if ((attr & kU) != 0 && rng_.per_mille(800)) kinds |= kU;
    return kinds;
  }

  // ---- Reaching a state ----------------------------------------------------------
  // Each of these writes ordinary requests for process p until its tables
  // are as named; they look at the tables after every request.

  // lv0 valid: any map sets it.  The page used lies outside block `avoid`.
  void ensure_lv0(int p, unsigned avoid) {
    if (lv0_valid(p)) return;
    const unsigned b = (avoid + 1 + rng_.ubelow(kBlocks - 1)) % kBlocks;
    map(p, k4k, va_in(pick_page(b)), pick_pa(), pick_perm());
  }

  // lv1[b] a table pointer: a 4 KiB map makes it one, whether it succeeds or not.
  void ensure_table(int p, unsigned b) {
    if (lv1(p, b).is_table()) return;
    map(p, k4k, va_in(pick_page(b)), pick_pa(), pick_perm());
  }

  // lv1[b] a valid huge page.
  void ensure_huge(int p, unsigned b) {
    const PageTableEntry e = lv1(p, b);
    if (e.is_leaf()) return;
    if (!e.is_valid() && (e.attr_bits() & kRwx) != 0 && rng_.per_mille(500)) {
      swap_in(p, k2m, va_in_block(b));  // a huge page swapped out
      if (lv1(p, b).is_leaf()) return;
    }
    map(p, k2m, va_in_block(b), pick_huge_frame() << 12, pick_perm());
  }

  // lv1[b] valid, of either kind.
  void ensure_lv1_valid(int p, unsigned b) {
    if (lv1(p, b).is_valid()) return;
    if (rng_.per_mille(500)) {
      ensure_huge(p, b);
    } else {
      ensure_table(p, b);
    }
  }

  // lv1[b] invalid, lv0 valid.
  void ensure_lv1_invalid(int p, unsigned b) {
    ensure_lv0(p, b);
    const PageTableEntry e = lv1(p, b);
    if (!e.is_valid()) return;
    if (e.is_leaf() && rng_.per_mille(500)) {
      swap_out(p, k2m, va_in_block(b));  // v clear, the huge page kept
    } else {
      unmap(p, k2m, va_in_block(b));  // the whole entry zero
    }
  }

  // lv1[b] all zero.
  void ensure_lv1_zero(int p, unsigned b) {
    if (lv1(p, b).raw != 0) unmap(p, k2m, va_in_block(b));
  }

  // lv2[i] valid (a page in memory) under a table pointer.
  void ensure_page(int p, unsigned i) {
    ensure_table(p, i / kBlockPages);
    const PageTableEntry e = lv2(p, i);
    if (e.is_valid()) return;
    if (e.ppn() != 0) {
      swap_in(p, k4k, va_in(i));
    } else {
      map(p, k4k, va_in(i), pick_pa(), pick_perm());
    }
  }

  // lv2[i] holding a frame with v clear (a page swapped out).
  void ensure_swapped(int p, unsigned i) {
    ensure_page(p, i);
    if (lv2(p, i).ppn() == 0) {
      unmap(p, k4k, va_in(i));
      map(p, k4k, va_in(i), (0x100 + rng_.below(0xfff00)) << 12, pick_perm());
    }
    swap_out(p, k4k, va_in(i));
  }

  // lv2[i] all zero under a table pointer.
  void ensure_slot_free(int p, unsigned i) {
    ensure_table(p, i / kBlockPages);
    if (lv2(p, i).raw != 0) unmap(p, k4k, va_in(i));
  }

  // Block b: a table pointer over 512 valid leaves with consecutive frames
  // and one flag byte, v plus perm: a huge page mapped and split at once.
  void split_block(int p, unsigned b, uint64_t frame, uint8_t perm) {
    map(p, k2m, va_in_block(b), frame << 12, perm);
    split(p, k4k, va_in_block(b));
  }

  // ---- The fresh tables ------------------------------------------------------------

  // The corners that need a process whose lv0 was never set: only a map
  // sets it, so they come first.  Process 0 stays fresh longest, so that
  // its messages switch the trace to hexadecimal before processes 1 and 2
  // are refused in the same request.
  void prologue() {
    sink_.skipped("# edges: first the corners of fresh tables, whose lv0 no map has set yet");
    const unsigned i = pick_page();
    aim("fresh-swap-in");
    swap_in(-1, rng_.per_mille(500) ? k4k : k2m, va_in(i));
    aim("fresh-access");
    access_clamped(-1, rng_.below(0x2000), page_va(i) + rng_.below(k4k), kR);
    aim("fresh-swap-out");
    swap_out(-1, rng_.per_mille(500) ? k4k : k2m, va_in(i));
    aim("fresh-update-4k");
    update(2, k4k, va_in(pick_page()), pick_perm());
    aim("fresh-split");
    split(1, k4k, va_in_block(3));
    aim("fresh-promote-after-split");
    promote(1, k2m, va_in_block(3));
    aim("fresh-promote");
    promote(0, k2m, va_in_block(rng_.ubelow(3)));
    aim("fresh-swap-out-all");
    reclaim(-1);
    aim("fresh-split-all");
    split_all(-1, k4k);
    aim("fresh-promote-all");
    promote_all(-1, k2m);

    // Processes 1 and 2 get a page at i0 in block 0, process 1 a huge page
    // in block 1; block 2 stays empty everywhere.
    const unsigned i0 = pick_page(0);
    for (int p = 1; p <= 2; ++p) {
      map(p, k4k, va_in(i0), (0x100 + rng_.below(0xfff00)) << 12, pick_perm());
    }
    ensure_lv1_zero(2, 1);
    map(1, k2m, va_in_block(1), pick_huge_frame() << 12, pick_perm());
    aim("hex-carried-326");
    swap_in(-1, k2m, va_in_block(1));
    aim("hex-carried-337");
    swap_in(-1, k4k, va_in(pick_page(2)));
    aim("hex-carried-342");
    swap_in(-1, k4k, va_in(i0));
    aim("hex-carried-swap-out");
    swap_out(-1, k4k, va_in(i0));
    aim("hex-carried-access");
    access(-1, rng_.below(0x100), page_va(i0) + rng_.below(0xf00), kR);
  }

  // ---- The aims ------------------------------------------------------------------------

  void step() {
    // Weights in thousandths; whatever is left over goes to plain requests.
    struct Aim {
      unsigned weight;
      void (Edges::*run)();
    };
    static const Aim kAims[] = {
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
    unsigned r = rng_.ubelow(1000);
    for (const Aim& a : kAims) {
      // A file whose stopping messages are decimal has no size error.
      if (r < a.weight && a.run == &Edges::size_error && stop_.stops && !stop_.hex) break;
      if (r < a.weight) return (this->*a.run)();
      r -= a.weight;
    }
    plain();
  }

  // The end of a file that stops the run: the diagnostics left in the base
  // the first comment names, the trace left hexadecimal (a 4 KiB map traces
  // its lv0 entry in hexadecimal whatever it finds), then an op_type
  // outside 0-10 and two requests that ptsim never reads.
  void stop_run() {
    if (stop_.hex) {
      size_error();
    } else {
      plain();
    }
    aim("trace-hex-before-stop");
    map(pick_pid(), k4k, va_in(pick_page()), pick_pa(), pick_perm());
    static const int kAbove[] = {11, 12, 15, 16, 26, 100, 255, 4096, 2147483647};
    static const int kBelow[] = {-1, -2, -10, -16, -255, -2147483647 - 1};
    const int op = stop_.negative ? rng_.pick(kBelow) : rng_.pick(kAbove);
    aim(stop_.hex ? "stop-unsupported-op_type-hex" : "stop-unsupported-op_type-dec");
    // No arguments are read: any fields after the op_type are ignored.
    const int pid = pick_pid();
    if (rng_.per_mille(300)) {
      sink_.stop(req_line(pid, op, {hx(k4k), hx(va_in(pick_page()))}));
    } else {
      sink_.stop(req_line(pid, op, {}));
    }
    sink_.skipped("# not read: ptsim stops at the request before");
    plain();
    plain();
  }

  // A request of any op_type on the tables as they are, without an aim.
  void plain() {
    const int pid = pick_pid();
    const unsigned i = pick_page();
    const uint64_t size = rng_.per_mille(600) ? k4k : k2m;
    switch (rng_.ubelow(11)) {
      case OP_MAP:
        map(pid, size, va_in(i), size == k4k ? pick_pa() : pick_huge_frame() << 12, pick_perm());
        break;
      case OP_SWAP_IN: swap_in(pid, size, va_in(i)); break;
      case OP_UPDATE_ATTRIBUTE: update(pid, size, va_in(i), pick_perm()); break;
      case OP_UNMAP: unmap(pid, size, va_in(i)); break;
      case OP_SWAP_OUT: swap_out(pid, size, va_in(i)); break;
      case OP_SWAP_OUT_ALL: reclaim(pid); break;
      case OP_SPLIT: split(pid, k4k, va_in(i)); break;
      case OP_SPLIT_ALL: split_all(pid, k4k); break;
      case OP_PROMOTE: promote(pid, k2m, va_in(i)); break;
      case OP_PROMOTE_ALL: promote_all(pid, k2m); break;
      default: access_clamped(pid, rng_.below(0x3000), page_va(i) + rng_.below(k4k),
                              static_cast<uint8_t>(rng_.ubelow(16) << 1));
    }
  }

  // Every access below keeps its last walked page inside the model.
  void access_clamped(int pid, uint64_t size, uint64_t va, uint8_t kinds) {
    if (va + size > MODEL_MASK) size = MODEL_MASK - va;
    access(pid, size, va, kinds);
  }

  void swap_in_326() {
    const int pid = pick_pid();
    const unsigned b = pick_block();
    for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_valid(p, b);
    aim("swap-in-326");
    swap_in(pid, k2m, va_in_block(b));
  }

  void swap_in_337() {
    const int pid = pick_pid();
    const unsigned i = pick_page();
    for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_invalid(p, i / kBlockPages);
    aim("swap-in-337");
    swap_in(pid, k4k, va_in(i));
  }

  void swap_in_342() {
    const int pid = pick_pid();
    const unsigned i = pick_page();
    for (int p = first(pid); p <= last(pid); ++p) ensure_page(p, i);
    aim("swap-in-342");
    swap_in(pid, k4k, va_in(i));
  }

  // swap_out then swap_in of the same page restores its entry.
  void swap_in_back() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_swapped(p, i);
    aim("swap-in-swapped-out-page");
    swap_in(p, k4k, va_in(i));
    aim("access-after-swap-in");
    access(p, rng_.below(0x40), page_va(i) + rng_.below(k4k - 0x40),
           allowed_kinds(lv2(p, i).attr_bits()));
  }

  // A swap-in of a slot never mapped leaves the value 1: valid, r, w, x
  // clear.  A walk tests it for v only.
  void swap_in_empty() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_slot_free(p, i);
    aim("swap-in-never-mapped-slot");
    swap_in(p, k4k, va_in(i));
    const uint64_t va = page_va(i) + rng_.below(k4k - 0x10);
    aim("access-entry-without-rwx-denied");
    access(p, rng_.below(0x10), va, static_cast<uint8_t>((1 + rng_.ubelow(15)) << 1));
    aim("access-entry-without-rwx-no-kinds");
    access(p, rng_.below(0x10), va, 0);
  }

  // A huge swap-in of an entry that v alone does not make a leaf.
  void swap_in_huge_not_leaf() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    ensure_lv0(p, b);
    ensure_lv1_zero(p, b);
    aim("swap-in-huge-not-leaf");
    swap_in(p, k2m, va_in_block(b));
  }

  void split_516() {
    const int pid = pick_pid();
    const unsigned b = pick_block();
    for (int p = first(pid); p <= last(pid); ++p) ensure_table(p, b);
    aim("split-516");
    split(pid, k4k, va_in_block(b));
  }

  void split_huge() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const bool at_limit = rng_.per_mille(300);
    if (at_limit) {
      map(p, k2m, va_in_block(b), pick_limit_frame() << 12, pick_perm());
    } else {
      ensure_huge(p, b);
    }
    aim(at_limit ? "split-wraps-at-frame-limit" : "split-huge");
    split(p, k4k, va_in_block(b));
    const unsigned i = pick_page(b);
    aim("access-split-page");
    access(p, rng_.below(0x20), page_va(i) + rng_.below(k4k - 0x20),
           allowed_kinds(lv2(p, i).attr_bits()));
  }

  // Splitting does not test v: a swapped-out huge page, or a zero entry,
  // splits into 512 entries without v.
  void split_invalid() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const bool swapped = rng_.per_mille(500);
    if (swapped) {
      ensure_huge(p, b);
      swap_out(p, k2m, va_in_block(b));
    } else {
      ensure_lv1_zero(p, b);
    }
    aim(swapped ? "split-swapped-out-huge" : "split-zero-entry");
    split(p, k4k, va_in_block(b));
    aim("access-after-invalid-split");
    access(p, rng_.below(0x20), page_va(pick_page(b)), kR);
  }

  void promote_442() {
    const int pid = pick_pid();
    const unsigned b = pick_block();
    const unsigned k = rng_.per_mille(300) ? rng_.ubelow(10) : rng_.ubelow(kBlockPages);
    for (int p = first(pid); p <= last(pid); ++p) {
      split_block(p, b, pick_huge_frame(), pick_perm());
      swap_out(p, k4k, va_in(b * kBlockPages + k));
    }
    aim("promote-442");
    promote(pid, k2m, va_in_block(b));
  }

  void promote_446() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const uint8_t perm = pick_perm();
    if (rng_.per_mille(300)) {
      split_block(p, b, pick_limit_frame(), perm);
      aim("promote-446-at-frame-limit");
    } else {
      const uint64_t frame = pick_huge_frame();
      split_block(p, b, frame, perm);
      const unsigned k = 1 + rng_.ubelow(kBlockPages - 1);
      unmap(p, k4k, va_in(b * kBlockPages + k));
      map(p, k4k, va_in(b * kBlockPages + k), (frame + k + 1 + rng_.below(0x100)) << 12, perm);
      aim("promote-446");
    }
    promote(p, k2m, va_in_block(b));
  }

  // Pages that differ in more than w: one accessed, or with other
  // permissions.
  void promote_457() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const uint8_t perm = pick_perm();
    split_block(p, b, pick_huge_frame(), perm);
    const unsigned i = b * kBlockPages + 1 + rng_.ubelow(kBlockPages - 1);
    if (rng_.per_mille(500)) {
      access(p, 0, page_va(i) + rng_.below(k4k), allowed_kinds(perm));
      aim("promote-457-accessed-page");
    } else {
      const uint8_t other = static_cast<uint8_t>(perm ^ (rng_.per_mille(500) ? kX : kU));
      update(p, k4k, va_in(i), (other & kRwx) != 0 ? other : static_cast<uint8_t>(other | kR));
      aim("promote-457-other-permissions");
    }
    promote(p, k2m, va_in_block(b));
  }

  // Pages that differ only in w: the huge page is writable only if all were.
  void promote_mixed_w() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const uint8_t perm = static_cast<uint8_t>(kR | kW | (rng_.per_mille(500) ? kU : 0) |
                                              (rng_.per_mille(300) ? kX : 0));
    split_block(p, b, pick_huge_frame(), perm);
    const bool first_page = rng_.per_mille(500);
    const unsigned n = 1 + rng_.ubelow(3);
    for (unsigned j = 0; j < n; ++j) {
      const unsigned k = first_page && j == 0 ? 0 : 1 + rng_.ubelow(kBlockPages - 1);
      update(p, k4k, va_in(b * kBlockPages + k), static_cast<uint8_t>(perm & ~kW));
    }
    aim(first_page ? "promote-mixed-w-first-page-without-w" : "promote-mixed-w");
    promote(p, k2m, va_in_block(b));
    aim("write-to-promoted-page-without-w");
    access_clamped(p, rng_.below(0x100), block_va(b) + rng_.below(k2m),
                   static_cast<uint8_t>(kW | (perm & kU)));
  }

  // Promotion does not look at lv1: a huge page mapped over a split block
  // is replaced by the merge of the block's pages.
  void promote_over_huge() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    split_block(p, b, pick_huge_frame(), pick_perm());
    map(p, k2m, va_in_block(b), pick_huge_frame() << 12, pick_perm());
    aim("promote-over-huge-page");
    promote(p, k2m, va_in_block(b));
  }

  void all_blocks() {
    const int pid = pick_pid();
    if (rng_.per_mille(500)) {
      aim("split-all");
      split_all(pid, k4k);
    } else {
      aim("promote-all");
      promote_all(pid, k2m);
    }
  }

  void size_error() {
    const int pid = pick_pid();
    const uint64_t bad = rng_.pick(kBadPageSizes);
    const uint64_t va = va_in(pick_page());
    switch (rng_.ubelow(9)) {
      case 0: aim("size-error-map"); map(pid, bad, va, pick_pa(), pick_perm()); break;
      case 1: aim("size-error-swap-in"); swap_in(pid, bad, va); break;
      case 2: aim("size-error-update"); update(pid, bad, va, pick_perm()); break;
      case 3: aim("size-error-unmap"); unmap(pid, bad, va); break;
      case 4: aim("size-error-swap-out"); swap_out(pid, bad, va); break;
      case 5: aim("size-error-split"); split(pid, rng_.per_mille(500) ? k2m : bad, va); break;
      case 6: aim("size-error-split-all"); split_all(pid, rng_.per_mille(500) ? k2m : bad); break;
      case 7: aim("size-error-promote"); promote(pid, rng_.per_mille(500) ? k4k : bad, va); break;
      default: aim("size-error-promote-all"); promote_all(pid, rng_.per_mille(500) ? k4k : bad);
    }
  }

  void access_ok() {
    const int pid = pick_pid();
    const unsigned b = pick_block();
    const bool huge = rng_.per_mille(400);
    const unsigned i = pick_page(b);
    uint8_t common = 0xff;
    for (int p = first(pid); p <= last(pid); ++p) {
      if (huge) {
        ensure_huge(p, b);
        common &= lv1(p, b).attr_bits();
      } else {
        ensure_page(p, i);
        common &= lv2(p, i).attr_bits();
      }
    }
    aim(huge ? "access-huge-ok" : "access-4k-ok");
    access(pid, rng_.below(0x80), page_va(i) + rng_.below(k4k - 0x80), allowed_kinds(common));
  }

  // A permission check that fails: the page lacks some of the kinds asked.
  void access_denied() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const bool huge = rng_.per_mille(400);
    const unsigned i = pick_page(b);
    const uint8_t kinds = static_cast<uint8_t>((1 + rng_.ubelow(15)) << 1);
    // The page lacks one of the asked kinds and stays a leaf.
    uint8_t drop = kR;
    while ((kinds & drop) == 0) drop = static_cast<uint8_t>(drop << 1);
    for (unsigned skip = rng_.ubelow(4); skip > 0; --skip) {
      uint8_t next = static_cast<uint8_t>(drop << 1);
      while (next <= kU && (kinds & next) == 0) next = static_cast<uint8_t>(next << 1);
      if (next <= kU) drop = next;
    }
    uint8_t perm = static_cast<uint8_t>(pick_perm() & ~drop);
    if ((perm & kRwx) == 0) perm |= drop == kR ? kW : kR;
    if (huge) {
      ensure_huge(p, b);
      update(p, k2m, va_in_block(b), perm);
    } else {
      ensure_page(p, i);
      update(p, k4k, va_in(i), perm);
    }
    aim(huge ? "access-huge-denied" : "access-4k-denied");
    access_clamped(p, rng_.below(0x40), page_va(i) + rng_.below(k4k), kinds);
  }

  void access_invalid() {
    const int pid = pick_pid();
    const unsigned i = pick_page();
    if (rng_.per_mille(500)) {
      for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_invalid(p, i / kBlockPages);
      aim("access-invalid-lv1");
    } else {
      for (int p = first(pid); p <= last(pid); ++p) {
        if (rng_.per_mille(500)) {
          ensure_slot_free(p, i);
        } else {
          ensure_swapped(p, i);
        }
      }
      aim("access-invalid-lv2");
    }
    access(pid, rng_.below(0x20), page_va(i) + rng_.below(k4k - 0x20), kR);
  }

  // An access whose range ends on, just before or just past a page or a
  // block boundary; the page at the end is walked too, and is mapped or not.
  void access_range() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const bool block = rng_.per_mille(400);
    const uint64_t boundary =
        block ? block_va(1 + rng_.ubelow(kBlocks - 1)) : page_va(1 + rng_.ubelow(2047));
    const unsigned shape = rng_.ubelow(3);  // 0 on, 1 just past, 2 just before
    const uint64_t end = shape == 0 ? boundary : shape == 1 ? boundary + 1 : boundary - 1;
    const uint64_t size = 1 + rng_.below(3 * k4k - 2);
    const uint64_t va = end > size ? end - size : 0;
    const unsigned first_page = static_cast<unsigned>(va / k4k);
    const unsigned last_page = static_cast<unsigned>(end / k4k);  // walked last
    const bool last_mapped = rng_.per_mille(500);
    uint8_t common = 0xff;
    for (unsigned i = first_page; i <= last_page; ++i) {
      if (i == last_page && !last_mapped && i != first_page) {
        // A page that starts a block can be cut off at lv1 as well.
        if (i % kBlockPages != 0 || rng_.per_mille(300)) {
          ensure_slot_free(p, i);
        } else {
          ensure_lv1_invalid(p, i / kBlockPages);
        }
      } else {
        ensure_page(p, i);
        common &= lv2(p, i).attr_bits();
      }
    }
    static const char* const kNames[2][3] = {
        {"access-ends-on-page-boundary", "access-ends-past-page-boundary",
         "access-ends-before-page-boundary"},
        {"access-ends-on-block-boundary", "access-ends-past-block-boundary",
         "access-ends-before-block-boundary"}};
    aim(kNames[block][shape]);
    access(p, end - va, va, allowed_kinds(common));
    if (rng_.per_mille(150)) {
      // The model's very last byte, and the size 0 that walks one page.
      const unsigned top = LV2_ENTRIES - 1;
      ensure_page(p, top);
      aim("access-ends-at-model-end");
      const uint64_t from = page_va(top) + rng_.below(k4k);
      access(p, MODEL_MASK - from, from, allowed_kinds(lv2(p, top).attr_bits()));
    }
    if (rng_.per_mille(300)) {
      aim("access-size-0");
      access(p, 0, page_va(first_page) + (rng_.per_mille(500) ? 0 : rng_.below(k4k)),
             allowed_kinds(lv2(p, first_page).attr_bits()));
    }
  }

  // A huge page's frame with low bits set, met by va bits 12-20: the two are
  // OR-ed, not added.
  void access_huge_or() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    const uint64_t frame = (1 + rng_.below(0x7fe)) * kBlockPages + 1 + rng_.below(kBlockPages - 1);
    const uint8_t perm = pick_perm();
    map(p, k2m, va_in_block(b), frame << 12, perm);
    // Page k within the block shares at least one bit with the frame's low 9.
    const uint64_t low = frame % kBlockPages;
    uint64_t k = rng_.below(kBlockPages);
    k |= uint64_t{1} << __builtin_ctzll(low);
    aim("access-huge-frame-bits-meet-va");
    access(p, rng_.below(0x40), block_va(b) + k * k4k + rng_.below(k4k - 0x40),
           allowed_kinds(perm));
  }

  // A page at the last 44-bit frame.
  void access_top_frame() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    const uint8_t perm = pick_perm();
    ensure_slot_free(p, i);
    map(p, k4k, va_in(i), (kTopFrame << 12) | rng_.below(k4k), perm);
    aim("access-top-frame");
    access(p, rng_.below(0x40), page_va(i) + rng_.below(k4k - 0x40), allowed_kinds(perm));
  }

  // A write sets d, not a: the next reclaim pass still evicts the page.
  void reclaim_written() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_page(p, i);
    const uint8_t perm = static_cast<uint8_t>(kR | kW | (rng_.per_mille(500) ? kU : 0));
    update(p, k4k, va_in(i), perm);  // a and d clear
    access(p, rng_.below(0x40), page_va(i) + rng_.below(k4k - 0x40),
           static_cast<uint8_t>(kW | (perm & kU)));
    aim("reclaim-after-write");
    reclaim(rng_.per_mille(300) ? -1 : p);
    aim("access-after-reclaim");
    access(p, rng_.below(0x40), page_va(i) + rng_.below(k4k - 0x40), kR);
  }

  void map_mapped() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_page(p, i);
    if (lv2(p, i).ppn() == 0) {
      unmap(p, k4k, va_in(i));
      map(p, k4k, va_in(i), (0x100 + rng_.below(0xfff00)) << 12, pick_perm());
    }
    aim("map-onto-mapped-page");
    map(p, k4k, va_in(i), pick_pa(), pick_perm());
  }

  // Mapped in processes 0 and 1, free in 2: the pid -1 map fails twice.
  void map_all_two() {
    const unsigned i = pick_page();
    for (int p = 0; p < 2; ++p) {
      ensure_page(p, i);
      if (lv2(p, i).ppn() == 0) map(p, k4k, va_in(i), (0x100 + rng_.below(0xfff00)) << 12, kR);
    }
    ensure_slot_free(2, i);
    aim("map-all-mapped-in-two");
    map(-1, k4k, va_in(i), pick_pa(), pick_perm());
  }

  // Frame 0 counts as free: mapping over it succeeds.
  void map_frame_0() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_slot_free(p, i);
    const uint8_t perm = pick_perm();
    map(p, k4k, va_in(i), rng_.below(k4k), perm);
    // The trace writes physical address 0 as 0x0, the result file as 0.
    aim("access-pa-0");
    access(p, rng_.below(0x10), page_va(i), allowed_kinds(perm));
    aim("map-over-frame-0");
    map(p, k4k, va_in(i), pick_pa(), pick_perm());
  }

  // A swapped-out page keeps its frame, so the slot is not free.
  void map_swapped() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    ensure_swapped(p, i);
    aim("map-onto-swapped-out-page");
    map(p, k4k, va_in(i), pick_pa(), pick_perm());
  }

  // A huge map over a table pointer, and a 4 KiB map over a huge page.
  void map_huge_over() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned b = pick_block();
    if (rng_.per_mille(500)) {
      ensure_page(p, pick_page(b));
      aim("map-huge-over-table");
      map(p, k2m, va_in_block(b), pick_huge_frame() << 12, pick_perm());
    } else {
      ensure_huge(p, b);
      aim("map-4k-over-huge");
      map(p, k4k, va_in(pick_page(b)), pick_pa(), pick_perm());
    }
  }

  void unmap_corners() {
    const int pid = rng_.per_mille(300) ? -1 : pick_pid();
    const unsigned i = pick_page();
    const unsigned b = i / kBlockPages;
    switch (rng_.ubelow(4)) {
      case 0:
        for (int p = first(pid); p <= last(pid); ++p) ensure_slot_free(p, i);
        aim("unmap-empty-entry");
        unmap(pid, k4k, va_in(i));
        break;
      case 1:
        for (int p = first(pid); p <= last(pid); ++p) ensure_swapped(p, i);
        aim("unmap-swapped-out-page");
        unmap(pid, k4k, va_in(i));
        break;
      case 2:
        for (int p = first(pid); p <= last(pid); ++p) ensure_table(p, b);
        aim("unmap-huge-size-over-table");
        unmap(pid, k2m, va_in_block(b));
        break;
      default:
        for (int p = first(pid); p <= last(pid); ++p) ensure_huge(p, b);
        aim("unmap-huge-page");
        unmap(pid, k2m, va_in_block(b));
    }
  }

  void update_corners() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    const unsigned b = i / kBlockPages;
    switch (rng_.ubelow(5)) {
      case 0:
        if (lv2(p, i).raw != 0) unmap(p, k4k, va_in(i));
        aim("update-never-mapped-4k");
        update(p, k4k, va_in(i), pick_perm());
        break;
      case 1:
        ensure_lv1_zero(p, b);
        aim("update-never-mapped-huge");
        update(p, k2m, va_in_block(b), pick_perm());
        aim("access-huge-at-frame-0");
        access(p, rng_.below(0x40), page_va(i) + rng_.below(k4k - 0x40),
               allowed_kinds(lv1(p, b).attr_bits()));
        break;
      case 2:
        ensure_swapped(p, i);
        aim("update-swapped-out-page");
        update(p, k4k, va_in(i), pick_perm());
        break;
      case 3: {
        // r, w and x clear: v (and u) only, the shape of a table pointer.
        ensure_page(p, i);
        const uint8_t perm = rng_.per_mille(500) ? kU : 0;
        aim("update-to-no-rwx");
        update(p, k4k, va_in(i), perm);
        aim("access-after-update-to-no-rwx");
        access(p, rng_.below(0x20), page_va(i) + rng_.below(k4k - 0x20),
               static_cast<uint8_t>(rng_.ubelow(16) << 1));
        break;
      }
      default:
        ensure_huge(p, b);
        aim("update-huge-page");
        update(p, k2m, va_in_block(b), pick_perm());
    }
  }

  void swap_out_corners() {
    const int p = static_cast<int>(rng_.ubelow(3));
    const unsigned i = pick_page();
    const unsigned b = i / kBlockPages;
    switch (rng_.ubelow(5)) {
      case 0:
        ensure_huge(p, b);
        aim("swap-out-4k-in-huge-page");
        swap_out(p, k4k, va_in(i));
        break;
      case 1:
        ensure_table(p, b);
        aim("swap-out-huge-size-over-table");
        swap_out(p, k2m, va_in_block(b));
        break;
      case 2:
        ensure_table(p, b);
        if (lv2(p, i).is_valid()) swap_out(p, k4k, va_in(i));
        aim("swap-out-invalid-4k");
        swap_out(p, k4k, va_in(i));
        break;
      case 3: {
        const int pid = pick_pid();
        for (int q = first(pid); q <= last(pid); ++q) ensure_lv1_invalid(q, b);
        aim("swap-out-invalid-lv1");
        swap_out(pid, rng_.per_mille(500) ? k4k : k2m, va_in(i));
        break;
      }
      default:
        // Process 0 swaps out, 1 fails silently, 2 fails with a message
        // that leaves the trace hexadecimal for the trailer.
        ensure_page(0, i);
        ensure_huge(1, b);
        ensure_lv1_invalid(2, b);
        aim("swap-out-all-three-outcomes");
        swap_out(-1, k4k, va_in(i));
    }
  }

  void reclaim_plain() {
    aim("swap-out-all");
    reclaim(pick_pid());
  }

  LineSink& sink_;
  Rng rng_;
  VariedStyle style_;  // draws from rng_
  EdgesStop stop_;
};

}  // namespace

void write_edges(LineSink& sink, uint64_t seed) { Edges(sink, seed).run(); }

}  // namespace ptsim::inspect::gen
