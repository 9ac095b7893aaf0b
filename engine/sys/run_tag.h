#pragma once
// kivRun: starts a program on the server without a shell, waits for it (at
// most its time-out) and can capture its standard output into a variable.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/template/tag_table.h"

namespace kivora {

// A command with the engine's output redirection taken off.
struct RunCommand {
    std::string command;                    // program and arguments as one line, for the log
    std::vector<std::string> arguments;     // the program first
    std::optional<std::string> output_file; // the name after ">", blanks removed
};

// Builds the command of kivRun from Exe and InPara as written. The arguments
// are the ones the template wrote: the written text is split first and each
// argument's #...# references expanded afterwards, so a value (from the
// request, say) never adds an argument or closes a quote, whatever blanks
// and quotes it holds. Only a ">" the template wrote (outside any reference)
// redirects; the name after it is a logical file name. False when an
// expansion fails.
bool build_run_command(Engine& engine, std::string_view exe, const std::optional<std::string>& in_para,
                       RunCommand& result);

BlockResult kiv_run(TagCall& call);

}  // namespace kivora
