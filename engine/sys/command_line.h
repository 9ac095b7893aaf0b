#pragma once
// Command lines of kivRun: split into arguments the way the run tag promises
// (no shell is involved), and the program looked up on PATH.
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

// One argument of a command as the template wrote it.
struct WrittenArgument {
    std::string text;     // quotes taken off; #...# references still unexpanded
    bool quoted = false;  // a group was written, so it stands even when it expands to nothing
};

// Splits at blanks and tabs; a double quote starts or ends a group in which
// blanks are ordinary, and a doubled quote inside a group stands for one. A
// #...# reference is part of the argument it stands in, blanks and quotes
// inside it included.
std::vector<WrittenArgument> split_written_command(std::string_view command);

// The file to execute for `program`: a name holding "/" as it is, any other
// name in the first directory of PATH (an empty entry being the current
// directory) holding an executable file of that name. Empty, with `error` set
// to an errno value, when there is none.
std::string find_program(const std::string& program, int& error);

}  // namespace kivora
