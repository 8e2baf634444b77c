// The pieces ptsim-inspect's subcommands share: writing to standard output,
// error messages, line numbers and output files.
#include "base/inspect.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/escape.h"
#include "base/signals.h"
#include "driver/driver.h"

namespace ptsim::inspect {

bool emit(const std::string& text) {
  // fwrite may only fill the buffer, so the flush is what brings a write failure to light here,
  // while it can still be reported.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    // Saved first, since later library calls may change errno.
    const int err = errno;
    // Besides keeping quiet about the closed pipe, this call records it for end_process. It sees
    // EPIPE only if SIGPIPE is ignored.
    if (reader_gone(STDOUT_FILENO, err)) return false;
    error(std::string("cannot write to standard output: ") + std::strerror(err));
    return false;
  }
  return true;
}

// Bytes read before a failure stay in out.
bool read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the data, as pipes often do; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void error(const std::string& message) { std::fprintf(stderr, "ERROR: %s\n", message.c_str()); }

int usage_error(const std::string& message, const char* usage) {
  error(message);
  std::fputs(usage, stderr);
  return kStatusTrouble;
}

// A line number: decimal digits only, 1 or more.
bool parse_line_number(std::string_view s, uint64_t& out) {
  // Nineteen digits cannot overflow: 9999999999999999999 is below the uint64_t maximum,
  // 18446744073709551615. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 19) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // out is already overwritten when "0" is refused, so callers must go by the result and not by
  // out.
  return ec == std::errc() && ptr == s.data() + s.size() && out != 0;
}

int read_file_and_line(const std::vector<std::string_view>& operands, const char* sub,
                       const char* usage, uint64_t& line) {
  const std::string name(sub);
  if (operands.empty()) return usage_error(name + ": missing REQUEST_FILE", usage);
  if (operands.size() > 2) {
    return usage_error(name + ": unexpected argument: " + quoted(operands[2]), usage);
  }
  // Since parse_line_number refuses 0, a 0 here can only mean that LINE was omitted.
  line = 0;
  if (operands.size() == 2 && !parse_line_number(operands[1], line)) {
    return usage_error(name + ": LINE is not a line number (1 or more): " + quoted(operands[1]),
                       usage);
  }
  // No exit status is negative, so -1 cannot be mistaken for the status usage_error returns above.
  return -1;
}

void past_end_error(const char* sub, uint64_t line, std::string_view path, uint64_t lines) {
  error(std::string(sub) + ": line " + std::to_string(line) + " is past the end of " +
        escaped(path) + " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)"));
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s < 0 ? 0.0 : s);
  return buf;
}

void file_error(const char* what, std::string_view path, int err) {
  error(std::string(what) + ": " + std::string(path) + ": " + std::strerror(err));
}

bool write_output_file(const std::string& path, std::string_view content, const int* inputs,
                       size_t n, const char* is_input) {
  // The inputs go along so that opening can tell when path is one of them. That case has its own
  // message, as there is no errno reason to give.
  const int fd = open_output_file(path.c_str(), inputs, n);
  if (fd == kOutputIsInput) {
    error(is_input + escaped(path));
    return false;
  }
  if (fd < 0) {
    file_error("cannot create output file", path, errno);
    return false;
  }
  return write_and_close(fd, content, "cannot write output file", path);
}

bool write_and_close(int fd, std::string_view content, const std::string& what,
                     std::string_view path) {
  const bool written = write_all(fd, content);
  // Kept because close may overwrite the errno of a failed write.
  const int err = errno;
  // close stands first in the condition so that it runs even after a failed write; the other way
  // round, the descriptor would stay open. When both fail, the write's reason is the one reported.
  if (::close(fd) != 0 || !written) {
    file_error(what.c_str(), path, written ? errno : err);
    return false;
  }
  return true;
}

}  // namespace ptsim::inspect
