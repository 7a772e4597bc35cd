// The commands of the tarnis tool. Each takes the arguments after its name and
// returns the exit status; engine errors and usage errors propagate to main.
#pragma once

#include "engine/handler/table_handler.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnis::tool {

using Args = std::vector<std::string>;

int CommandInfo(const Args& args);
int CommandList(const Args& args);
int CommandMemo(const Args& args);
int CommandEval(const Args& args);
int CommandImport(const Args& args);
int CommandPack(const Args& args);
int CommandCheck(const Args& args);
int CommandSeek(const Args& args);
int CommandIndex(const Args& args);
int CommandReindex(const Args& args);
int CommandDeleteTag(const Args& args);
int CommandCreate(const Args& args);
int CommandStructure(const Args& args);
int CommandDelete(const Args& args);
int CommandRecall(const Args& args);
int CommandReplace(const Args& args);

} // namespace tarnis::tool
