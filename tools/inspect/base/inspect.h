// ptsim-inspect: the pieces its subcommands share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

// Exit statuses.
inline constexpr int kStatusOk = 0;       // done; for diff: the files agree
inline constexpr int kStatusDiffer = 1;   // diff: the files differ
inline constexpr int kStatusTrouble = 2;  // bad usage or unreadable input

// Writes text to standard output and flushes it; on failure reports it and
// returns false (silently when the reader went away: see reader_gone).
bool emit(const std::string& text);

// Writes all of data to fd; false with errno set on failure.
bool write_all(int fd, std::string_view data);
// Appends the rest of what fd reads to out; false with errno set on failure.
bool read_all(int fd, std::string& out);

// Writes "ERROR: " message and a line feed to standard error.
void error(const std::string& message);
// An error about the command line: the message, then usage.  Returns the
// bad-usage status.
int usage_error(const std::string& message, const char* usage);

// A line number: decimal digits only, 1 or more.
bool parse_line_number(std::string_view s, uint64_t& out);

// The operands REQUEST_FILE [LINE] of state and svg: checks their number and
// reads LINE into line (0 when it is omitted).  Returns -1 when the
// subcommand goes on, otherwise the status it exits with.
int read_file_and_line(const std::vector<std::string_view>& operands, const char* sub,
                       const char* usage, uint64_t& line);

// "ERROR: sub: line N is past the end of PATH (M lines)".
void past_end_error(const char* sub, uint64_t line, std::string_view path, uint64_t lines);

// A time as every report gives it: seconds with three decimals ("0.004"),
// a negative one as 0.000.
std::string seconds_text(double s);

// "ERROR: what: path: <reason of errno err>".
void file_error(const char* what, std::string_view path, int err);

// Writes content to fd, open on the file at path, and closes fd.  False
// after reporting "ERROR: what: path: <reason>" when either fails.
bool write_and_close(int fd, std::string_view content, const std::string& what,
                     std::string_view path);

// Writes content to the file at path, which must be none of the open files
// inputs[0..n): when it is one, writes "ERROR: " is_input, the path and
// nothing else.  False after reporting a failure.
bool write_output_file(const std::string& path, std::string_view content, const int* inputs,
                       size_t n, const char* is_input);

}  // namespace ptsim::inspect
