#include "platform/pipe_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace velPipeIO {

bool Wait(int writeFd, int readFd1, int readFd2, int timeoutMs)
{
    pollfd fds[3];
    nfds_t count = 0;
    if (writeFd >= 0)
        fds[count++] = {writeFd, POLLOUT, 0};
    if (readFd1 >= 0)
        fds[count++] = {readFd1, POLLIN, 0};
    if (readFd2 >= 0)
        fds[count++] = {readFd2, POLLIN, 0};
    if (count == 0) {
        if (timeoutMs > 0)
            poll(nullptr, 0, timeoutMs);
        return false;
    }
    int ready;
    do {
        ready = poll(fds, count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // An error is answered as "ready": the read or write that follows reports it.
    return ready != 0;
}

bool ReadAvailable(int fd, std::string& sink, size_t limit)
{
    char buffer[65536];
    size_t taken = 0;
    while (taken < limit) {
        pollfd pfd = {fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, 0);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready == 0)
            return true;
        // A hang-up with bytes still in the pipe reads them first, then 0.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - taken));
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

long WriteSome(int fd, const void* data, size_t size)
{
    // A write into a pipe whose reader has gone raises SIGPIPE in the writing
    // thread, which would end the whole program. Blocked here, it stays
    // pending instead and the write fails with EPIPE; the pending signal is
    // then taken off again, unless one was pending already.
    sigset_t pipeSet, previous, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);

    ssize_t n;
    do {
        n = write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    const int code = errno;

    if (n < 0 && code == EPIPE && !wasPending) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (n >= 0)
        return static_cast<long>(n);
    if (code == EAGAIN || code == EWOULDBLOCK)
        return 0;
    return -1;
}

bool MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace velPipeIO
