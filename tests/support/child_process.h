// Pieces of a test run in a child process, for what must not touch the test program
// itself: a limit on file sizes that stands in for a full disk, or giving up the
// super-user's rights.
//
// Under WithFileSizeLimit (RLIMIT_FSIZE, SIGXFSZ ignored) a write that would reach
// past the limit fails with EFBIG, as on a full disk, and one that crosses it stops
// short. The limit holds for every file the child writes, also for writes at offsets
// past it inside a file that is already longer, so a test keeps the other files of a
// table below it. Programs the child starts inherit the limit.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnis::test {

// Runs `body` in a child process and answers what it returned (for example the
// message of the error it caught), or a text saying that the child did not finish.
inline std::string InChildProcess(const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string answer = body();
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = write(channel[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? answer : "child did not finish";
}

// InChildProcess with files limited to `limit` bytes.
inline std::string WithFileSizeLimit(size_t limit, const std::function<std::string()>& body) {
    return InChildProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        return setrlimit(RLIMIT_FSIZE, &size) == 0 ? body() : std::string("setrlimit failed");
    });
}

} // namespace tarnis::test
