#pragma once
// The database tags as the block executor calls them: each starts with the
// scanner right behind the tag name and reads up to and including its ">"
// (a tag with a body: up to and including its close tag).
#include <string_view>

#include "engine/core/engine.h"
#include "engine/db/print.h"
#include "engine/db/table.h"

namespace kivora {

class ExprScanner;

// Runs template text as a block: 1 ran to its end, 0 failed, -1 a loop exit.
using BlockExecutor = int (*)(Engine& engine, ExprScanner& scanner, std::string_view text, int output);

bool kivDbQuery(Engine& engine, ExprScanner& scanner);
bool kivDbQueryMore(Engine& engine, ExprScanner& scanner);
// "</kivDbQuery>": the executor has read the close tag with its ">".
bool kivDbQueryClose(Engine& engine);

// The block up to the matching close tag runs as one transaction: every
// connection used inside commits at the close tag, or rolls back when the
// block failed or kivDbRollback ran. Returns the block's result.
int kivDbTransaction(Engine& engine, ExprScanner& scanner, int output, BlockExecutor execute);
bool kivDbRollback(Engine& engine, ExprScanner& scanner);

bool kivDbInsert(Engine& engine, ExprScanner& scanner);
bool kivDbUpdate(Engine& engine, ExprScanner& scanner);

}  // namespace kivora
