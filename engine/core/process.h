#pragma once
// Process entry of kvrcgi: configuration, one request, mail, release.

namespace kivora {

// Serves the request described by the CGI environment and standard input.
// Always returns 0.
int run_process();

// Releases the configuration and, when asked, every data-source connection.
void process_cleanup(bool close_connections);

}  // namespace kivora
