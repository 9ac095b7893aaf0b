// Files a request may have copied to its page without running them: a plain
// file named as the template, and the next page of a form action.
//
// Both names come from the request, so they are trusted only inside the
// directories the site maps its templates to; anything else on the machine
// (password files, the configuration, other sites) is never sent.
#pragma once

#include <string>

namespace kivora {

// True when `path` names an existing file inside one of the configured
// physical template directories, links resolved. Without template paths in
// the configuration no file qualifies.
bool inside_template_directories(const std::string& path);

}  // namespace kivora
