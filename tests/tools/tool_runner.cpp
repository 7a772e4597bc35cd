/*
 * Runs the built tool as a child process in two ways: Tarnis joins the Quote-d arguments into a
 * shell command, reads standard output through popen and sends standard error to a file in a
 * temporary directory; TarnisOnTerminal starts it directly under forkpty, so it writes to a
 * terminal, and reads both streams merged from the master side. Both give -1 as Status when the
 * child did not exit normally. Lines splits output into lines, and CreateFixtureShapedTable makes
 * an empty table for imports.
 */
#include "tool_runner.h"

#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnis::test {

int Shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Each embedded quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun Tarnis(const std::vector<std::string>& args) {
    TempDir dir;
    std::string command = Quote(TARNIS_TOOL);
    for (const auto& a : args)
        command += " " + Quote(a);
    // Standard error goes to its own file so it is kept apart from Out and read back after the
    // tool ends.
    command += " 2>" + Quote(dir.File("err"));
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    // The error file is read inside the return, before dir is destroyed.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadFileBytes(dir.File("err"))};
}

ToolRun TarnisOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TARNIS_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers point into argv's strings, which stay in place because argv is not changed
    // afterwards.
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(raw[0], raw.data());
        // Reached only when execv fails, so Status is then 127.
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break; // EIO once the tool has gone
        out.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int status = 0;
    // The child is reaped only after its output has been read.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is dropped: "a\nb" gives only "a", and empty text gives no
    // lines.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void CreateFixtureShapedTable(const std::string& path) {
    CreateTableFile(path, 0xF5,
                    {{"NAME", 'C', 20},
                     {"CITY", 'C', 15},
                     {"AMOUNT", 'N', 12, 2},
                     {"QTY", 'N', 5},
                     {"BORN", 'D', 8},
                     {"ACTIVE", 'L', 1},
                     {"NOTES", 'M', 10}},
                    64);
}

} // namespace tarnis::test
