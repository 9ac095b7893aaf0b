// kivDbTransaction and kivDbRollback.
#include "engine/core/log.h"
#include "engine/db/connections.h"
#include "engine/db/db_tags.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"

namespace kivora {
namespace {

// The block is held whole; a longer one is refused rather than run in part.
constexpr std::size_t kTransactionBlockChars = 32767;

// The text up to the matching close tag, which is consumed with its ">".
bool collect_block(ExprScanner& scanner, std::string& block) {
    // The block is the text from the current position up to the '<' of the matching close tag.
    // Nested open tags raise the depth so their close tags are passed over. If the text ends
    // first, the scanner is left at the end.
    const std::string_view text = scanner.input();
    const std::size_t start = scanner.pos;
    int depth = 0;
    std::string token;
    while (scanner.next_token(token) != TokenCode::End) {
        if (token != "<") continue;
        const std::size_t tag_start = scanner.token_start;
        if (scanner.next_token(token) == TokenCode::End) break;
        if (iequals(token, "kivdbtransaction")) {
            ++depth;
            continue;
        }
        if (token != "/") continue;
        if (scanner.next_token(token) == TokenCode::End) break;
        if (!iequals(token, "kivdbtransaction")) continue;
        // For an open, open, close, close sequence, the first close brings the depth from 1 to 0
        // and is skipped. The second close, at depth 0, ends the block.
        if (depth-- > 0) continue;
        scanner.next_token(token);  // the ">"
        block.assign(text.substr(start, tag_start - start));
        return true;
    }
    log(kLogError, "Error: kivDbTransaction without its close tag\n");
    return false;
}

// Reads the ">" that ends a tag without attributes, unless the caller already has.
void skip_tag_end(ExprScanner& scanner) {
    // If the next token is not ">", the position and the line count are restored, so a tag whose
    // ">" was already read loses nothing.
    const std::size_t pos = scanner.pos;
    const int line = scanner.line;
    std::string token;
    if (scanner.next_token(token) != TokenCode::End && token == ">") return;
    scanner.pos = pos;
    scanner.line = line;
}

}  // namespace

int kivDbTransaction(Engine& engine, ExprScanner& scanner, int output, BlockExecutor execute) {
    skip_tag_end(scanner);
    std::string block;
    if (!collect_block(scanner, block)) return 0;
    // An over-long block is refused before any of it runs, and no transaction is started.
    if (block.size() > kTransactionBlockChars) {
        log(kLogError, "Error: kivDbTransaction block is longer than 32767 characters\n");
        return 0;
    }
    engine.transaction_state = 1;
    const std::string_view outer = scanner.input();
    const std::size_t resume = scanner.pos;
    const int hash_mode = scanner.hash_mode;
    // The scanner is pointed at the block and afterwards restored to the outer text, its position
    // and its hash_mode, which the block may change.
    scanner.set_input(block, 0);
    const int result = execute(engine, scanner, block, output);
    scanner.set_input(outer, resume);
    scanner.hash_mode = hash_mode;
    // The work is committed only if the block returned nonzero and no kivDbRollback negated the
    // state. end_transaction is called only when connections are enlisted.
    const bool failed = result == 0 || engine.transaction_state < 0;
    if (!engine.db.enlisted.empty()) end_transaction(engine, !failed);
    engine.transaction_state = 0;
    return result;
}

bool kivDbRollback(Engine& engine, ExprScanner& scanner) {
    skip_tag_end(scanner);
    // Only a positive state is negated. Outside a transaction the state is 0 and nothing changes,
    // and a second rollback leaves the state negative.
    if (engine.transaction_state > 0) engine.transaction_state = -engine.transaction_state;
    return true;
}

}  // namespace kivora
