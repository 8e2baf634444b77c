// The request loop and the program's entry: ptsim's files, its loop over
// the request file's lines and its exit status.  The kit runs the same
// program (ptsim_main) and opens files the same way.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/line_reader.h"
#include "request/request.h"
#include "stream/out_stream.h"

namespace ptsim {

// Opens a request file for reading; -1 with errno set when it cannot be
// opened or is a directory.
int open_request_file(const char* path);

// open_output_file's result when the path names one of the input files.
inline constexpr int kOutputIsInput = -2;

// Opens path for writing, creating it if it does not exist, and empties it
// only after checking that it is none of the open files in inputs (same
// device and inode, so links count as the same file).  Returns the
// descriptor; kOutputIsInput, with nothing changed on disk, when it is one
// of the inputs; -1 with errno set when it cannot be opened.
int open_output_file(const char* path, const int* inputs, size_t n_inputs);

// Exit status used when an output could not be written or a file opened.
inline constexpr int EXIT_IO_FAILURE = 1;

// Carries out every request line of in, writing the result file to result;
// a partial line (see LineReader) is read on only as far as its request
// needs.  Returns 0 at the end of input, req_handler's result when it refused a
// line, or EXIT_IO_FAILURE as soon as the result or trace stream failed.
int32_t run_requests(LineReader& in, OutStream& result);

// The whole program: ptsim REQUEST_FILE RESULT_FILE.  Returns the exit status.
int ptsim_main(int argc, char** argv);

}  // namespace ptsim
