/*
 * Parses the options before anything else, so a bad command line ends with kExitBadInput and no
 * run.
 */
#include <cstdio>
#include <exception>

#include "app/app.h"

int main(int argc, char** argv) {
    bv::app::Options o;
    try {
        o = bv::app::parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brunvale: %s\n", e.what());
        return bv::app::kExitBadInput;
    }
    return bv::app::run(o);
}
