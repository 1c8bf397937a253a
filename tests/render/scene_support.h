#pragma once
// Scenes built in code for the render-system tests.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/core/ui.h"
#include "platform/render/effects.h"
#include "platform/render/visual.h"

namespace scene_test {

// Counts the calls bound to it by scene events.
class Probe : public bv::Component {
    BV_COMPONENT(Probe)
    static void describe(bv::TypeBuilder<Probe>& t) {
        t.op("DieEnd", &Probe::DieEnd).op("Go", &Probe::Go).op("Count", &Probe::Count);
    }
    int dieEnds = 0, goes = 0, counts = 0;
    void DieEnd() { ++dieEnds; }
    void Go() { ++goes; }
    void Count() { ++counts; }
};

// A scene not yet started: add objects, then hand it to Engine::setScene.
inline std::unique_ptr<bv::Scene> newScene(bv::Engine& e, const char* name = "Test") {
    bv::registerRenderTypes();
    bv::registerTypes<Probe>();
    auto s = std::make_unique<bv::Scene>(e, name);
    e.prepareScene(*s);
    return s;
}

inline void set(bv::Component& c, const char* field, const nlohmann::json& v) { bv::setField(c, field, v); }

}  // namespace scene_test
