// Scene files: any bytes must load or fail with a SceneError.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

int fuzzScene(const std::uint8_t* data, std::size_t size) {
    static bool once = [] {
        bv::app::registerAllTypes();
        return true;
    }();
    (void)once;
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;
    bv::Engine e;
    bv::installPhysics(e);
    try {
        auto s = bv::loadSceneJson(e, "Fuzz", j, "fuzz.json");
        e.setScene(std::move(s));
        for (int i = 0; i < 3; ++i) e.frame(0.02f);
    } catch (const bv::SceneError&) {
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzScene(data, size); }
#endif
