// The database tags as rows of the executor's tag table.
#include "engine/db/tag_handlers.h"

#include "engine/db/db_tags.h"
#include "engine/template/block_executor.h"

namespace kivora {
namespace {

// The tag functions report a bool, and the tag table wants Completed or Failed.
BlockResult result_of(bool ok) { return ok ? BlockResult::Completed : BlockResult::Failed; }

// Adapts execute_block to the int-returning executor that kivDbTransaction takes. The inner block
// is then run by the same block runner as the rest of the page.
int run_block(Engine& engine, ExprScanner& scanner, std::string_view text, int output) {
    return static_cast<int>(execute_block(engine, scanner, text, output));
}

}  // namespace

BlockResult kiv_db_query(TagCall& call) { return result_of(kivDbQuery(call.engine, call.scanner)); }
BlockResult kiv_db_query_more(TagCall& call) { return result_of(kivDbQueryMore(call.engine, call.scanner)); }

BlockResult kiv_db_query_close(TagCall& call) {
    std::string token;
    // kivDbQueryClose gets no scanner, so the ">" of the close tag is consumed here first, without
    // a check.
    call.scanner.next_token(token);  // the ">"
    return result_of(kivDbQueryClose(call.engine));
}

BlockResult kiv_print(TagCall& call) { return result_of(kivPrint(call.engine, call.scanner)); }
BlockResult kiv_print_table(TagCall& call) { return result_of(kivPrintTable(call.engine, call.scanner)); }
BlockResult kiv_db_insert(TagCall& call) { return result_of(kivDbInsert(call.engine, call.scanner)); }
BlockResult kiv_db_update(TagCall& call) { return result_of(kivDbUpdate(call.engine, call.scanner)); }

BlockResult kiv_db_transaction(TagCall& call) {
    // kivDbTransaction returns the inner block's result, or 0 when the block cannot be collected
    // or is too long. That int is cast back unchanged.
    return static_cast<BlockResult>(kivDbTransaction(call.engine, call.scanner, call.output, run_block));
}

}  // namespace kivora
