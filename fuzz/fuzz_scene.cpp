// Scene files: any bytes must load or fail with a SceneError. The input is a scene file, or
// {"scene": SCENE, "templates": {"Name": TEMPLATE, ...}} for a scene with templates of its own
// (the loader asks the input for them instead of assets/templates).
#include <cstddef>
#include <cstdint>
#include <memory>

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
    using json = nlohmann::json;
    auto input = std::make_shared<json>(json::parse(data, data + size, nullptr, false));
    if (input->is_discarded()) return 0;
    const json* scene = input.get();
    bv::TemplateSource templates;
    if (input->is_object() && input->contains("scene") && input->contains("templates")) {
        scene = &(*input)["scene"];
        const json* table = &(*input)["templates"];
        // Pointers into the input, kept alive by it: a copy of a deep value would recurse.
        templates = [input, table](const std::string& name) -> std::shared_ptr<const json> {
            if (!table->is_object()) return nullptr;
            auto it = table->find(name);
            return it == table->end() ? nullptr : std::shared_ptr<const json>(input, &*it);
        };
    }
    bv::Engine e;
    bv::installPhysics(e);
    try {
        auto s = bv::loadSceneJson(e, "Fuzz", *scene, "fuzz.json", templates);
        e.setScene(std::move(s));
        for (int i = 0; i < 3; ++i) e.frame(0.02f);
    } catch (const bv::SceneError&) {
    }
    return 0;
}

#ifndef BV_FUZZ_REGRESSION
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fuzzScene(data, size); }
#endif
