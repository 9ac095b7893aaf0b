// kvrcheck: checks a template file for syntax errors.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvrcheck TEMPLATE.kvt\n");
        return 2;
    }
    (void)argv;
    std::fprintf(stderr, "kvrcheck: the template checker is not available in this build\n");
    return 2;
}
