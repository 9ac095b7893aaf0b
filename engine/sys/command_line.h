#pragma once
// Command lines of kivRun: split into arguments the way the run tag promises
// (no shell is involved), and the program looked up on PATH.
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

// Splits at blanks and tabs; a double quote starts or ends a group in which
// blanks are ordinary, and a doubled quote inside a group stands for one.
std::vector<std::string> split_command_line(std::string_view command);

// The file to execute for `program`: a name holding "/" as it is, any other
// name in the first directory of PATH (an empty entry being the current
// directory) holding an executable file of that name. Empty, with `error` set
// to an errno value, when there is none.
std::string find_program(const std::string& program, int& error);

}  // namespace kivora
