// The store file reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/store.h"

int fuzzStore(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, bv::Store::Value> out;
    std::string problem;
    // The length is passed explicitly, so zero bytes inside the input reach the parser instead of
    // ending the string early. The entries in out are not checked.
    bool ok = bv::Store::parse(std::string(reinterpret_cast<const char*>(data), size), out, problem);
    if (!ok && problem.empty()) __builtin_trap();  // a refusal must say why
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzStore(data, size); }
#endif
