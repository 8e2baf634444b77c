// The edges profile's forms of a line: the varied number forms and white
// space, the aim comments, and one writer per op_type.
#include <cstdint>
#include <string>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

std::string VariedStyle::lead() {
  if (rng_.per_mille(30)) return rng_.per_mille(500) ? " " : "\t";
  return {};
}

std::string VariedStyle::decimal(int v) {
  const int64_t w = v;  // -v would overflow for the least int
  std::string digits = std::to_string(w < 0 ? -w : w);
  // Zeros go in before the sign is added, so -1 can come out as "-001" but not as "00-1".
  if (rng_.per_mille(40)) digits.insert(0, 1 + rng_.ubelow(2), '0');
  return (v < 0 ? "-" : "") + digits;
}

// Digits are peeled off from the low end and inserted at the front: 0x3a gives "a", then "3a". The
// do-while runs once even for 0, which yields "0" rather than an empty field.
std::string VariedStyle::hex(uint64_t v) {
  static const char kLower[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kLower[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  // One draw settles the whole number: below 12 all letters are upper case, from 12 to 17 each
  // digit gets its own coin toss, and from 18 up the number stays lower case.
  const unsigned casing = rng_.ubelow(100);
  for (char& c : digits) {
    const bool upper = casing < 12 || (casing < 18 && rng_.per_mille(500));
    if (upper && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
  }
  // Padding comes before the prefix, so the zeros land between "0x" and the digits.
  if (rng_.per_mille(100)) digits.insert(0, 1 + rng_.ubelow(3), '0');
  const unsigned prefix = rng_.ubelow(100);
  if (prefix < 20) return "0x" + digits;
  if (prefix < 30) return "0X" + digits;
  return digits;
}

std::string VariedStyle::separator() {
  const unsigned r = rng_.ubelow(100);
  // Each choice holds at least one white space character, so neighbouring fields cannot run
  // together.
  return r < 86 ? " " : r < 92 ? "  " : r < 97 ? "\t" : r < 99 ? " \t " : "\v";
}

std::string VariedStyle::tail() {
  std::string line;
  // Fields after the last one the operation needs are ignored.
  static const char* const kExtra[] = {" 0", " 1 0 1", " ff", "\tignored words",
                                       " # not a comment"};
  // Each extra begins with white space, which keeps it from lengthening the last real field.
  if (rng_.per_mille(40)) line += rng_.pick(kExtra);
  if (rng_.per_mille(20)) line += rng_.per_mille(500) ? " " : "\t ";
  // The carriage return must be appended last to sit right at the end of the line.
  if (rng_.per_mille(40)) line += '\r';  // a CRLF line
  return line;
}

RequestValues Edges::perms(uint8_t perm) {
  return {.r = (perm & kR) != 0, .w = (perm & kW) != 0, .x = (perm & kX) != 0,
          .u = (perm & kU) != 0};
}

// The writers below all end here, so number forms and spacing vary in one place, through style_.
void Edges::req(int pid, int op, const RequestValues& v) {
  sink_.request(req_line(pid, op, Fields(op, v)));
}

std::string Edges::req_line(int pid, int op, const Fields& fields) {
  return request_line(style_, pid, op, fields);
}

void Edges::aim(const char* name) {
  std::string text = std::string("# aim ") + name;
  if (rng_.per_mille(40)) text += '\r';
  sink_.skipped(text);
  // A single draw out of 1000 adds at most one further skipped line, an empty one or one starting
  // with '#'. About 967 aims in 1000 get none.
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

void Edges::map(int pid, uint64_t size, uint64_t va, uint64_t pa, uint8_t perm) {
  // perms() fills the four flags first; the remaining fields are then set on the same object.
  RequestValues v = perms(perm);
  v.size = size;
  v.va = va;
  v.pa = pa;
  req(pid, OP_MAP, v);
}

void Edges::swap_in(int pid, uint64_t size, uint64_t va) {
  req(pid, OP_SWAP_IN, {.size = size, .va = va});
}

void Edges::update(int pid, uint64_t size, uint64_t va, uint8_t perm) {
  RequestValues v = perms(perm);
  v.size = size;
  v.va = va;
  req(pid, OP_UPDATE_ATTRIBUTE, v);
}

void Edges::unmap(int pid, uint64_t size, uint64_t va) {
  req(pid, OP_UNMAP, {.size = size, .va = va});
}

void Edges::swap_out(int pid, uint64_t size, uint64_t va) {
  req(pid, OP_SWAP_OUT, {.size = size, .va = va});
}

void Edges::reclaim(int pid) { req(pid, OP_SWAP_OUT_ALL, {}); }

void Edges::split(int pid, uint64_t size, uint64_t va) {
  req(pid, OP_SPLIT, {.size = size, .va = va});
}

void Edges::split_all(int pid, uint64_t size) { req(pid, OP_SPLIT_ALL, {.size = size}); }

void Edges::promote(int pid, uint64_t size, uint64_t va) {
  req(pid, OP_PROMOTE, {.size = size, .va = va, .flag = rng_.per_mille(500)});
}

void Edges::promote_all(int pid, uint64_t size) {
  req(pid, OP_PROMOTE_ALL, {.size = size, .flag = rng_.per_mille(500)});
}

void Edges::access(int pid, uint64_t size, uint64_t va, uint8_t kinds) {
  // Access kinds use the same bits as page permissions, so perms() decodes both.
  RequestValues v = perms(kinds);
  v.size = size;
  v.va = va;
  req(pid, OP_MACC, v);
}

void Edges::access_clamped(int pid, uint64_t size, uint64_t va, uint8_t kinds) {
  // Shortens the range to end at MODEL_MASK: for va = MODEL_MASK - 0x10 and size 0x40, size
  // becomes 0x10. This needs va <= MODEL_MASK, since the unsigned subtraction would otherwise
  // wrap.
  if (va + size > MODEL_MASK) size = MODEL_MASK - va;
  access(pid, size, va, kinds);
}

}  // namespace ptsim::inspect::gen::edges
