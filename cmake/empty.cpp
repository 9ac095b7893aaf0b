// Placeholder so that a folder without sources still forms a library.
namespace kivora { [[maybe_unused]] static int empty_library_anchor = 0; }
