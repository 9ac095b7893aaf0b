#pragma once
// The file tags: kivFileOpen, kivFileGetLine, kivFileGetChar, kivFilePutLine,
// kivFilePutChar, kivFileClose, kivFileDelete, kivFileCopy and kivFileRename.
// Every file is named by a logical or template-relative name and checked by
// resolve_file_path before it is touched; open files live in the Engine's
// OpenFiles under the handle name of their "as" attribute.
#include "engine/template/tag_table.h"

namespace kivora {

BlockResult kiv_file_open(TagCall& call);
BlockResult kiv_file_get_line(TagCall& call);
BlockResult kiv_file_get_char(TagCall& call);
BlockResult kiv_file_put_line(TagCall& call);
BlockResult kiv_file_put_char(TagCall& call);
BlockResult kiv_file_close(TagCall& call);
BlockResult kiv_file_delete(TagCall& call);
BlockResult kiv_file_copy(TagCall& call);
BlockResult kiv_file_rename(TagCall& call);

}  // namespace kivora
