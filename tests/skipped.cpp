// Stands in for a test whose tool is missing: prints why and exits with the
// code that CTest reports as skipped.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("skipped: %s\n", argc > 1 ? argv[1] : "a tool is missing");
    return 77;
}
