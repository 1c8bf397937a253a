/*
 * Builds an engine with physics installed and an unstarted scene, then lets a test fill that scene
 * and run it. The order matters: construct a TestWorld with its settings, add objects through the
 * helpers, call start() to hand the scene to the engine, then call step(). The helpers build on
 * one another, so a wall or a body is an object() with a box() on it. Recorder is added to an
 * object to collect the contacts reported while stepping.
 */
#pragma once
// A scene with a physics world, built in code, and helpers to fill it.
#include "support/alloc_count.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/physics/physics.h"

namespace bv::physics_test {

// "B3" from ("B", 3).
inline std::string named(const char* base, std::size_t i) {
    std::string s = base;
    s += std::to_string(i);
    return s;
}

using bvtest::AllocationCounter;

// Remembers the contacts its object was told about.
class Recorder : public Component {
    BV_COMPONENT(Recorder)
    static void describe(TypeBuilder<Recorder>&) {}
    std::vector<Contact> triggerEnters, triggerExits, collisions;
    std::function<void(const Contact&)> onEnter;  // runs on trigger and collision enters
    void onTriggerEnter(const Contact& c) override {
        triggerEnters.push_back(c);
        // An empty std::function throws when called, so the hook is optional and tested first. The
        // contact is already stored when it runs.
        if (onEnter) onEnter(c);
    }
    void onTriggerExit(const Contact& c) override { triggerExits.push_back(c); }
    void onCollisionEnter(const Contact& c) override {
        collisions.push_back(c);
        if (onEnter) onEnter(c);
    }
};

struct TestWorld {
    Engine engine;
    std::unique_ptr<Scene> owned;
    // Stays usable after start() has emptied `owned`, because the engine then holds the same
    // scene.
    Scene* scene = nullptr;

    explicit TestWorld(const nlohmann::json& settings = nlohmann::json::object()) {
        installPhysics(engine);
        owned = std::make_unique<Scene>(engine, "T");
        owned->setSettings(settings);
        engine.prepareScene(*owned);
        scene = owned.get();
    }
    PhysicsWorld& world() { return *PhysicsWorld::of(*scene); }
    // Call once: `owned` is null afterwards.
    void start() { engine.setScene(std::move(owned)); }
    // One frame of one physics step each.
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) engine.frame(Time::kFixedDeltaTime);
    }

    GameObject* object(const std::string& name, Vec3 pos, GameObject* parent = nullptr, int layer = 0) {
        GameObject* o = scene->createObject(name, parent);
        o->setPosition(pos);
        o->setLayer(layer);
        return o;
    }
    // Returns the collider so that a caller can go on to set fields such as its center.
    BoxCollider* box(GameObject* o, Vec3 size = {1, 1, 1}, bool trigger = false) {
        auto* c = o->addComponent<BoxCollider>();
        c->size = size;
        c->isTrigger = trigger;
        return c;
    }
    // A static box.
    GameObject* wall(const std::string& name, Vec3 pos, Vec3 size, int layer = 0) {
        GameObject* o = object(name, pos, nullptr, layer);
        box(o, size);
        return o;
    }
    // A dynamic box body.
    RigidBody* body(const std::string& name, Vec3 pos, Vec3 size = {1, 1, 1}, float mass = 1, int layer = 0) {
        GameObject* o = object(name, pos, nullptr, layer);
        auto* rb = o->addComponent<RigidBody>();
        rb->mass = mass;
        box(o, size);
        return rb;
    }
};

}  // namespace bv::physics_test
