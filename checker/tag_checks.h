// The checks of the single-purpose tags of the checker (kivSet, kivIf and
// kivElseIf, kivWhile, kivSelectCase, kivCase, kivCaseElse, kivFor,
// kivLocation, kivVarExistCheck, kivDbTransaction) and of the tags that read
// one token or nothing. Each is called with the scanner behind the tag name
// in hash mode 0 and reads up to and including the tag's ">". Each returns
// false when the text ended inside the tag (the tag's check fails; a block
// tag's body is then not checked), true otherwise, messages or not.
#pragma once

#include <string_view>

#include "checker/check_context.h"

namespace kivora::checker {

bool check_set(CheckContext& ctx, std::string_view name);
bool check_if(CheckContext& ctx, std::string_view name);        // kivIf, kivElseIf
bool check_while(CheckContext& ctx, std::string_view name);
bool check_select_case(CheckContext& ctx, std::string_view name);
bool check_case(CheckContext& ctx, std::string_view name);      // inside kivSelectCase
bool check_case_else(CheckContext& ctx, std::string_view name); // inside kivSelectCase
bool check_for(CheckContext& ctx, std::string_view name);
bool check_location(CheckContext& ctx, std::string_view name);
bool check_var_exist(CheckContext& ctx, std::string_view name);
bool check_transaction(CheckContext& ctx, std::string_view name);
bool check_nothing(CheckContext& ctx, std::string_view name);   // kivAbort
bool check_one_token(CheckContext& ctx, std::string_view name); // kivBeep, ...

}  // namespace kivora::checker
