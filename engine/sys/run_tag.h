#pragma once
// kivRun: starts a program on the server without a shell, waits for it (at
// most its time-out) and can capture its standard output into a variable.
#include <optional>
#include <string>
#include <string_view>

#include "engine/template/tag_table.h"

namespace kivora {

// A command with the engine's output redirection taken off.
struct RunCommand {
    std::string command;                    // program and arguments
    std::optional<std::string> output_file; // the name after ">", blanks removed
};

// Builds the command of kivRun from Exe and InPara as written: each piece is
// expanded on its own, and only a ">" the template wrote (outside any #...#
// reference) redirects; a ">" that comes from an expanded value is an
// ordinary character. False when an expansion fails.
bool build_run_command(Engine& engine, std::string_view exe, const std::optional<std::string>& in_para,
                       RunCommand& result);

BlockResult kiv_run(TagCall& call);

}  // namespace kivora
