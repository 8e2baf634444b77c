// The corners of an access (op_type 10), page by page as its trace shows
// them, and of the request the run stops at.
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "cover/seen.h"
#include "cover/text.h"
#include "format/diagnostics.h"
#include "format/trace.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect::detect {

// One process's part of an access's trace: its walk lines, ending with
// "access OK, pa: 0x..." or "access failed err: ...".
void access_part(Seen& r, int pid, const std::vector<std::string_view>& part) {
  const Request& q = r.q();
  // One past the last byte: va 0x1ff8 with size 8 gives end 0x2000, though the access stays in the
  // page at 0x1000.
  const uint64_t end = q.va + q.size;
  int walks = 0;
  bool first_huge = false, first_set = false;
  std::string_view last_walk;
  uint64_t last_cur_va = 0;
  bool ok = false;
  uint64_t pa = 0;
  for (const std::string_view line : part) {
    const bool lv2_check = starts_with(line, trace::kCheckLv2);
    const bool huge_check = starts_with(line, trace::kCheckHuge);
    if (lv2_check || huge_check || starts_with(line, trace::kInvalidLv0) ||
        starts_with(line, trace::kInvalidLv1)) {
      ++walks;
      last_walk = line;
      // The first walk line alone settles huge or 4 KiB, so an access that starts in a huge page
      // and runs on into small ones counts as huge.
      if (!first_set) {
        first_set = true;
        first_huge = huge_check;
      }
    }
    if (lv2_check) {
      const std::string_view rest = line.substr(std::strlen(trace::kCheckLv2));
      const uint64_t e = hex_at(rest);
      // Needs both: v is the one bit of PTE_TABLE_MASK set in the entry, and the check still
      // returned err 0. An entry the check refused does not count.
      r.mark_if((e & PTE_TABLE_MASK) == PTE_V && status_of(word_of(after(rest, trace::kErr))).value == 0,
                Corner::access_entry_without_rwx);
    }
    // walks has already counted this line, so 1 is the first page, the one whose index can be
    // taken from q.va.
    if (huge_check && walks == 1) {
      const uint64_t e = hex_at(line.substr(std::strlen(trace::kCheckHuge)));
      // A bit set in both the frame's low nine bits and the va's page number makes OR and addition
      // differ: frame 0x201 and page 3 share bit 0, and 1 | 3 is 3 where 1 + 3 is 4.
      r.mark_if((frame(e) & 0x1ff & (q.va >> PAGE_SHIFT)) != 0, Corner::access_huge_frame_bits);
    }
    if (starts_with(line, trace::kCurVa)) last_cur_va = hex_at(line.substr(std::strlen(trace::kCurVa)));
    if (starts_with(line, trace::kAccessOk)) {
      ok = true;
      pa = hex_at(line.substr(std::strlen(trace::kAccessOk)));
    }
  }
  if (ok) {
    r.mark(first_huge ? Corner::access_huge_ok : Corner::access_4k_ok);
    r.mark_if(pa == 0, Corner::access_pa_0);
    r.mark_if((pa >> PAGE_SHIFT) == PPN_LIMIT - 1, Corner::access_top_frame);
  } else if (!last_walk.empty()) {
    r.mark_if(walks >= 2, Corner::access_later_page_fails);
    // The last address walked is end itself, which holds no byte of the access: va 0x1000 with
    // size 0x1000, failing at 0x2000.
    r.mark_if(walks >= 2 && end % PAGE_SIZE == 0 && last_cur_va == end,
              Corner::access_end_on_page_fails);
    if (starts_with(last_walk, trace::kInvalidLv0)) {
      r.mark(Corner::access_invalid_lv0);
    } else if (starts_with(last_walk, trace::kInvalidLv1)) {
      r.mark(Corner::access_invalid_lv1);
      r.mark_if(walks >= 2 && end % HUGE_PAGE_SIZE == 0 &&
                    hex_at(after(last_walk, "at va: ")) == end,
                Corner::access_end_on_block_lv1);
    } else {
      const int32_t err = status_of(word_of(after(last_walk, trace::kErr))).value;
      // -1 is a code of its own and must be taken first; a lower value is a negated set of missing
      // kinds. -6 becomes 6, binary 110, with two bits set, so access_several_missing counts as
      // well.
      if (err == -1) {
        r.mark(Corner::access_invalid_lv2);
      } else if (err < 0) {
        const uint32_t bits = static_cast<uint32_t>(-err);
        r.mark_if((bits & ACCESS_ERR_READ) != 0, Corner::access_no_read);
        r.mark_if((bits & ACCESS_ERR_WRITE) != 0, Corner::access_no_write);
        r.mark_if((bits & ACCESS_ERR_EXEC) != 0, Corner::access_no_exec);
        r.mark_if((bits & ACCESS_ERR_USER) != 0, Corner::access_no_user);
        r.mark_if(std::bitset<32>(bits).count() >= 2, Corner::access_several_missing);
        r.mark(starts_with(last_walk, "huge") ? Corner::access_huge_denied
                                               : Corner::access_4k_denied);
      }
    }
  }
  // The accessed and dirty bits of the first page's leaf.
  if (!va_in_model(q.va)) return;
  const uint64_t i1 = VA_I1(q.va), i2 = VA_I2(q.va);
  const Tables::One& b = r.was(pid);
  // The entry before the access picks the level for both readings, so was and now come from the
  // same slot.
  const bool small = table_ptr(b.lv1[i1]);
  const uint64_t was = small ? b.lv2[i2] : b.lv1[i1];
  const uint64_t now = small ? live(pid, 2, i2) : live(pid, 1, i1);
  const bool sets_a = !has_flag(was, PTE_A) && has_flag(now, PTE_A);
  const bool sets_d = !has_flag(was, PTE_D) && has_flag(now, PTE_D);
  r.mark_if(sets_a, Corner::access_sets_a);
  r.mark_if(sets_d, Corner::access_sets_d);
  r.mark_if(sets_d && !has_flag(now, PTE_A), Corner::access_write_not_a);
  r.mark_if(q.r && sets_d && !has_flag(now, PTE_A), Corner::access_read_write_not_a);
  r.mark_if(q.x && !q.w && sets_a, Corner::access_exec_sets_a);
  r.mark_if(!small && sets_d && !has_flag(now, PTE_A), Corner::access_huge_write_not_a);
  // The first page gained a bit although a later page then failed the access.
  r.mark_if(!ok && walks >= 2 && (sets_a || sets_d), Corner::access_fails_keeps_bit);
}

// Marks what the request's fields show first, then cuts the trace into one part per process and
// hands each to access_part.
void access(Seen& r) {
  const Request& q = r.q();
  r.mark(kOpCorners[OP_MACC][q.pid == -1 ? 0 : 1]);
  // In hex the op_type 10 prints as a, so finding 10 up to the line end shows that the header came
  // out in decimal although the stream was in hex before.
  r.mark_if(r.trace_hex_before && has(r.trace, trace::kHeader + std::to_string(OP_MACC) + "\n"), Corner::header_dec_after_hex);
  r.mark_if(!q.r && !q.w && !q.x && !q.u, Corner::access_no_kinds);
  const uint64_t end = q.va + q.size;
  r.mark_if(q.size == 0, Corner::access_size_0);
  // With size 0, end equals va, and the tests below would describe the start instead.
  if (q.size != 0) {
    r.mark_if(end % PAGE_SIZE == 0, Corner::access_end_on_page);
    // Just past a boundary the access crosses: it starts before it.
    r.mark_if(end % PAGE_SIZE == 1 && q.va < end - 1, Corner::access_end_past_page);
    r.mark_if(end % PAGE_SIZE == PAGE_SIZE - 1, Corner::access_end_before_page);
    r.mark_if(end % HUGE_PAGE_SIZE == 0, Corner::access_end_on_block);
    r.mark_if(end % HUGE_PAGE_SIZE == 1 && q.va < end - 1, Corner::access_end_past_block);
    r.mark_if(end % HUGE_PAGE_SIZE == HUGE_PAGE_SIZE - 1, Corner::access_end_before_block);
  }
  r.mark_if(end == MODEL_MASK, Corner::access_model_end);
  // An access leaving the modelled 8 MiB is refused with a diagnostic of
  // ptsim's own; its outcome is no corner's.
  if (!r.diag.empty()) return;
  std::vector<std::string_view> part;
  // The parts carry no pid, so it is counted up: this relies on the processes coming in ascending
  // order with one closing line each. Lines after the last closing line are dropped.
  int pid = r.first();
  for (const std::string_view line : lines_of(r.trace)) {
    part.push_back(line);
    if (starts_with(line, trace::kAccessOk) || starts_with(line, trace::kAccessFailed)) {
      access_part(r, pid++, part);
      part.clear();
    }
  }
}

// The request the run stops at: an unsupported op_type.
void stop(Seen& r) {
  const int32_t op = r.q().op_type;
  r.mark(Corner::unsupported_op);
  r.mark_if(op < 0, Corner::unsupported_op_negative);
  const std::string_view shown = word_of(after(r.diag, diag::kUnsupportedOpType));
  // An op_type of 12 shows as 12 in decimal and as c in hex, so comparing the text tells the base.
  r.mark(shown == std::to_string(op) ? Corner::unsupported_op_dec : Corner::unsupported_op_hex);
  r.mark_if(r.trace_hex_before && has(r.trace, trace::kHeader + std::to_string(op) + "\n"),
            Corner::header_dec_after_hex);
}

}  // namespace ptsim::inspect::detect
