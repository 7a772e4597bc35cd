// Runs a piece of a test in a child process whose files cannot grow past a limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored): a write that would reach past it fails with
// EFBIG, as on a full disk, and stops short when it crosses it. The limit holds for
// every file the child writes, also for writes at offsets past it inside a file that
// is already longer, so a test keeps the other files of the table below it.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnis::test {

// Runs `body` in a child process limited to files of `limit` bytes and answers what
// it returned (for example the message of the error it caught), or a text saying
// that the child did not finish.
inline std::string WithFileSizeLimit(size_t limit, const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        std::string answer = setrlimit(RLIMIT_FSIZE, &size) == 0 ? body() : "setrlimit failed";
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

} // namespace tarnis::test
