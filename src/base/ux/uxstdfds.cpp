// Standard descriptors held open: /dev/null where one is closed.
#include "base/ux/uxstdfds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Opens a file for the closed descriptor `fd`: the lowest free number,
// which is fd itself while those below it are open.
void HoldDescriptor(int fd) {
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0)
        opened = open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0 || opened == fd)
        return;
    dup2(opened, fd);
    close(opened);
}

} // namespace

void QorHoldStandardDescriptors() noexcept {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            HoldDescriptor(fd);
}
