// Preloaded into the program, stands in for a file system that refuses locks (an NFS mount
// without its lock service): every flock fails, with the error number in FLOCK_REFUSED_ERRNO
// (ENOLCK without it). The first refusal is said on stderr, so a test sees that it was in place.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int flock(int, int) {
    static bool said = false;
    if (!said) {
        said = true;
        static const char text[] = "flock refused by the test's stand-in\n";
        [[maybe_unused]] const ssize_t n = write(2, text, sizeof text - 1);
    }
    const char* number = getenv("FLOCK_REFUSED_ERRNO");
    errno = number ? atoi(number) : ENOLCK;
    return -1;
}
