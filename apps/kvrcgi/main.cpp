// kvrcgi: the CGI program a web server starts once per request.
#include "engine/core/process.h"

int main() { return kivora::run_process(); }
