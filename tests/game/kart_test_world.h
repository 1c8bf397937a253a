#pragma once
// A physics world with karts from the real template, built from JSON in the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "input/input_source.h"
#include "kart/arcade_kart.h"
#include "kart/kart_bounce.h"
#include "kart/kart_hooks.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

namespace karttest {

using nlohmann::json;
using bv::Vec2;
using bv::Vec3;

constexpr float kDt = bv::Time::kFixedDeltaTime;

// An input source holding a vector set by the test; counts how often it is asked.
class ScriptedInput : public bv::kart::BaseInput {
    BV_COMPONENT(ScriptedInput)
    static void describe(bv::TypeBuilder<ScriptedInput>& t) {
        t.inherits<bv::kart::BaseInput>().field("value", &ScriptedInput::value);
    }
    Vec2 value;
    mutable int asked = 0;
    bv::kart::InputVector GenerateInput() const override {
        ++asked;
        return value;
    }
};

// Stands in for the wheel presentation: counts the rainbow calls.
class RainbowCounter : public bv::Component, public bv::kart::IBoostEffect {
    BV_COMPONENT(RainbowCounter)
    static void describe(bv::TypeBuilder<RainbowCounter>&) {}
    int shown = 0, hidden = 0;
    bool showing = false;
    void ShowRainBow() override { ++shown; showing = true; }
    void HideRainBow() override { ++hidden; showing = false; }
};

// Runs a test's function in the frame update; put its object first so it runs before the karts.
class BeforeUpdate : public bv::Component {
    BV_COMPONENT(BeforeUpdate)
    static void describe(bv::TypeBuilder<BeforeUpdate>&) {}
    std::function<void()> fn;
    void update() override {
        if (fn) fn();
    }
};

// A static box: centre, size, layer name, rotation in Euler degrees.
inline json box(const std::string& name, Vec3 center, Vec3 size, const std::string& layer, Vec3 rotation = {}) {
    return {{"name", name},
            {"layer", layer},
            {"position", {center.x, center.y, center.z}},
            {"rotation", {rotation.x, rotation.y, rotation.z}},
            {"components", json::array({{{"type", "BoxCollider"}, {"size", {size.x, size.y, size.z}}, {"friction", 0}}})}};
}

// A floor whose top face is at y = 0.
inline json floorBox(float size = 200, Vec3 center = {0, 0, 0}) {
    return box("Floor", {center.x, center.y - 0.5f, center.z}, {size, 1, size}, "Ground");
}

// A kart from the template, resting with its base at `pos`, facing `yaw` degrees from +z.
inline json kartAt(Vec3 pos, float yaw = 0, const std::string& name = "Kart", json overrides = json::array()) {
    return {{"template", "Kart"},
            {"name", name},
            {"position", {pos.x, pos.y, pos.z}},
            {"rotation", {0, yaw, 0}},
            {"overrides", overrides}};
}

// Override of the kart root's components.
inline json rootOverride(json components, json add = json::array()) {
    if (components.is_null()) components = json::object();
    json o = {{"path", ""}, {"components", components}};
    if (!add.empty()) o["add"] = add;
    return o;
}

inline void registerAll(bv::Engine& e) {
    bv::installPhysics(e);
    bv::app::registerAllTypes();  // everything the template is made of
    bv::registerTypes<ScriptedInput, RainbowCounter, BeforeUpdate>();
}

class World {
public:
    explicit World(json objects) {
        registerAll(e);
        json scene = {{"objects", objects}};
        e.setScene(bv::loadSceneJson(e, "KartTest", scene, "kart test scene"));
    }
    // A scene file from the game's assets.
    explicit World(const std::string& sceneName) {
        registerAll(e);
        e.loadScene(sceneName);
    }

    bv::Scene& scene() { return *e.scene(); }
    bv::GameObject* object(const std::string& name) { return scene().findObject(name); }
    bv::kart::ArcadeKart& kart(const std::string& name = "Kart") {
        auto* k = object(name)->getComponent<bv::kart::ArcadeKart>();
        EXPECT_NE(k, nullptr);
        return *k;
    }
    bv::RigidBody& body(const std::string& name = "Kart") { return *kart(name).Rigidbody; }
    bv::kart::KartBounce& bounce(const std::string& name = "Kart") {
        return *object(name)->getComponent<bv::kart::KartBounce>();
    }
    // One frame of one physics step.
    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i) e.frame(kDt);
    }

    bv::Engine e;
};

inline float headingDegrees(Vec3 v) { return bv::signedAngle(Vec3::forward(), Vec3{v.x, 0, v.z}, Vec3::up()); }

}  // namespace karttest
