#include "driver/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/diagnostics.h"
#include "request/request.h"

namespace ptsim {

int32_t run_requests(LineReader& in, OutStream& result) {
  std::string_view line;
  uint64_t line_no = 0;
  Request front;
  for (;;) {
    ++line_no;
    // The common line is found and parsed in one scan of the reader's
    // buffer; any other is handed out by next as every line used to be.
    if (const size_t used = req_handler_front(in.buffered(), result, front)) {
      in.skip(used);
    } else {
      if (!in.next(line)) break;
      const int32_t ret = req_handler_line(line, result, line_no, in);
      if (ret != 0) {
        *global_err << diag::kReqHandlerRet << ret << endl;
        return ret;
      }
    }
    if (result.failed() || global_out->failed()) return EXIT_IO_FAILURE;
  }
  return 0;
}

int open_request_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int open_output_file(const char* path, const int* inputs, size_t n_inputs) {
  // No O_TRUNC: the file is emptied only once it is known not to be an input.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat out;
  if (::fstat(fd, &out) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  for (size_t i = 0; i < n_inputs; ++i) {
    struct stat in;
    if (::fstat(inputs[i], &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      ::close(fd);
      return kOutputIsInput;
    }
  }
  // Devices and pipes (/dev/null, a FIFO) cannot be truncated and need not be.
  if (S_ISREG(out.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

namespace {

void report_errno(const char* what, const char* path, int err) {
  *global_err << "ERROR: " << what << ": " << path << ": " << std::strerror(err) << endl;
}

}  // namespace

int ptsim_main(int argc, char** argv) {
  // A reader of the trace that stops early (ptsim ... | head) must not end
  // the run before the result file is written: the write fails instead, the
  // loop stops after the request it was made for, and the result file keeps
  // the block of every request carried out.
  ::signal(SIGPIPE, SIG_IGN);
  OutStream& trace = *global_out;
  if (argc != 3) {
    trace << "Usage: " << (argc > 0 && argv[0] != nullptr ? argv[0] : "ptsim")
          << " </path/to/input> " << "</path/to/output> \n";
    if (trace.flush()) return 0;
    *global_err << "ERROR: cannot write trace to standard output: "
                << std::strerror(trace.error()) << endl;
    return EXIT_IO_FAILURE;
  }
  const char* req_path = argv[1];
  const char* res_path = argv[2];

  // The request file is opened first, so that a result file is never
  // truncated for a request file that cannot be read.
  const int req_fd = open_request_file(req_path);
  if (req_fd < 0) {
    report_errno("cannot open request file", req_path, errno);
    return EXIT_IO_FAILURE;
  }
  const int res_fd = open_output_file(res_path, &req_fd, 1);
  if (res_fd == kOutputIsInput) {
    *global_err << "ERROR: result file is the request file: " << res_path << endl;
    ::close(req_fd);
    return EXIT_IO_FAILURE;
  }
  if (res_fd < 0) {
    report_errno("cannot create result file", res_path, errno);
    ::close(req_fd);
    return EXIT_IO_FAILURE;
  }

  int status;
  {
    OutStream result(res_fd, 1 << 20);
    result.set_show_base(true);
    LineReader in(req_fd, kRequestLineHeld);
    const int32_t ret = run_requests(in, result);
    status = static_cast<uint8_t>(ret);

    if (in.error() != 0) {
      report_errno("cannot open request file", req_path, in.error());
      status = EXIT_IO_FAILURE;
    }
    if (!result.flush()) {
      report_errno("cannot write result file", res_path, result.error());
      status = EXIT_IO_FAILURE;
    }
    if (!trace.flush()) {
      *global_err << "ERROR: cannot write trace to standard output: "
                  << std::strerror(trace.error()) << endl;
      status = EXIT_IO_FAILURE;
    }
  }
  if (::close(res_fd) != 0 && status == 0) {
    report_errno("cannot write result file", res_path, errno);
    status = EXIT_IO_FAILURE;
  }
  ::close(req_fd);
  return status;
}

}  // namespace ptsim
