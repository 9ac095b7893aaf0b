#pragma once
// Tags that work on values: kivSet, kivVarExistCheck and kivIniRefresh.
#include "engine/template/tag_table.h"

namespace kivora {

BlockResult kiv_set(TagCall& call);
BlockResult kiv_var_exist_check(TagCall& call);
BlockResult kiv_ini_refresh(TagCall& call);

}  // namespace kivora
