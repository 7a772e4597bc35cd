// Runs the built tarnis tool (TARNIS_TOOL) as a separate process for the tool tests.
#pragma once

#include <string>
#include <vector>

namespace tarnis::test {

struct ToolRun {
    int Status; // exit status; -1 when the tool did not exit normally
    std::string Out;
    std::string Err;
};

// The argument quoted for the shell.
std::string Quote(const std::string& arg);
// Runs a shell command line and waits for it: its exit status, -1 when it did not exit
// normally.
int Shell(const std::string& command);
ToolRun Tarnis(const std::vector<std::string>& args);
// Runs the tool on a pseudo-terminal: what it wrote to it (both streams, in Out) and
// its status.
ToolRun TarnisOnTerminal(const std::vector<std::string>& args);
// An empty FoxPro table (with its memo file) of the fields of the cdx-fpt fixture,
// so that the fixture's records can be imported into it.
void CreateFixtureShapedTable(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace tarnis::test
