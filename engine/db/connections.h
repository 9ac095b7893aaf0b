#pragma once
// Data-source connections held for the rest of the process.

namespace kivora {

// Releases every connected data source.
void close_all_connections();

}  // namespace kivora
