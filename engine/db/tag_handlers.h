#pragma once
// The database tags in the form the executor's tag table calls them.
#include "engine/template/tag_table.h"

namespace kivora {

BlockResult kiv_db_query(TagCall& call);
BlockResult kiv_db_query_more(TagCall& call);
BlockResult kiv_db_query_close(TagCall& call);  // "</kivDbQuery": reads the ">" itself
BlockResult kiv_print(TagCall& call);
BlockResult kiv_print_table(TagCall& call);
BlockResult kiv_db_insert(TagCall& call);
BlockResult kiv_db_update(TagCall& call);
BlockResult kiv_db_transaction(TagCall& call);

}  // namespace kivora
