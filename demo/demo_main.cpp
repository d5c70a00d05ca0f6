// orvanta-demo DIR: writes the demo databases, their engine configuration and the help text.
#include <cstdio>
#include <exception>

#include "demo/demo_databases.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr,
                     "Usage: orvanta-demo DIR\n"
                     "Writes DIR/dev and DIR/customer (demo databases), DIR/engine.conf (aliases Dev and\n"
                     "Customer) and DIR/notes.rtf.\n");
        return 2;
    }
    try {
        orvanta::demo::WriteDemo(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvanta-demo: %s\n", e.what());
        return 1;
    }
    std::printf("Demo databases written to %s\n", argv[1]);
    return 0;
}
