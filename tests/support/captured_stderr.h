// What a test's code writes to stderr, taken in as GoogleTest's capture does, but held in memory:
// the capture of this GoogleTest version writes a file in the real /tmp whatever the test's
// temporary folder is.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace olvtest {

namespace detail {
struct StderrCapture {
    int saved = -1;  // the stderr in place before the capture
    int held = -1;   // the memory file that stands in for it meanwhile
};
inline StderrCapture& TheStderrCapture() {
    static StderrCapture capture;
    return capture;
}
}  // namespace detail

// From now until GetCapturedStderr, whatever is written to stderr (by stdio, iostreams or the
// descriptor) is kept instead. One capture at a time.
inline void CaptureStderr() {
    detail::StderrCapture& c = detail::TheStderrCapture();
    if (c.held >= 0) return;
    std::cerr.flush();
    std::fflush(stderr);
    c.held = ::memfd_create("captured_stderr", MFD_CLOEXEC);
    // Appended to: lines that forked children write at the same moment would otherwise be written
    // at one offset, one over the other.
    if (c.held >= 0) ::fcntl(c.held, F_SETFL, O_APPEND);
    c.saved = ::dup(STDERR_FILENO);
    if (c.held >= 0 && c.saved >= 0) ::dup2(c.held, STDERR_FILENO);
}

// What was written since CaptureStderr; stderr is back where it was.
inline std::string GetCapturedStderr() {
    detail::StderrCapture& c = detail::TheStderrCapture();
    std::cerr.flush();
    std::fflush(stderr);
    std::string text;
    if (c.saved >= 0) {
        ::dup2(c.saved, STDERR_FILENO);
        ::close(c.saved);
    }
    if (c.held >= 0) {
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(c.held, buf, sizeof buf, at);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        ::close(c.held);
    }
    c = {};
    return text;
}

}  // namespace olvtest
