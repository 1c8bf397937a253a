// The ONNX model loader and planner: any bytes must load and run or fail with a ModelError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/agents/onnx_model.h"

int fuzzModel(const std::uint8_t* data, std::size_t size) {
    try {
        auto m = bv::nn::Model::fromBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.onnx");
        auto s = m.preparePolicy(3, 3);
        s.run();
    } catch (const bv::nn::ModelError&) {
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzModel(data, size); }
#endif
