// The names scene files use reach the game's component types, whatever their C++ classes and
// members are called.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "kart/kart_animation.h"
#include "platform/agents/agent_types.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

namespace fs = std::filesystem;

namespace {

// Every component type and system the game registers, without a window or a sound device.
void installAll(bv::Engine& e) {
    bv::app::registerAllTypes();
    bv::installPhysics(e);
    bv::installAgents(e);
    bv::installAudio(e, false);
}

// The loader refuses a component type, field or operation it cannot resolve.
TEST(SceneNames, EveryTypeFieldAndOperationOfTheShippedScenesAndTemplatesResolves) {
    bv::Engine e;
    installAll(e);

    struct Folder {
        const char* dir;
        bool templates;  // loaded as the one instance of a scene
    } folders[] = {{"scenes", false}, {"templates", true}};
    for (const Folder& f : folders) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(fs::path(e.assetRoot()) / f.dir))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty()) << f.dir;
        for (const fs::path& file : files) {
            const std::string name = file.stem().string();
            SCOPED_TRACE(file.string());
            try {
                if (f.templates)
                    bv::loadSceneJson(e, "Template", {{"objects", {{{"template", name}}}}}, file.string());
                else
                    bv::loadSceneFile(e, name);
            } catch (const std::exception& err) {
                ADD_FAILURE() << err.what();
            }
        }
    }
}

void collectTypes(const nlohmann::json& j, std::set<std::string>& used) {
    if (j.is_object()) {
        // Objects list their components; a template's overrides add some ("add") and set the
        // fields of others (an object keyed by type).
        for (const char* key : {"components", "add"}) {
            auto c = j.find(key);
            if (c == j.end()) continue;
            if (c->is_array()) {
                for (const auto& comp : *c)
                    if (comp.is_object() && comp.contains("type") && comp["type"].is_string()) used.insert(comp["type"]);
            } else if (c->is_object()) {
                for (const auto& [type, fields] : c->items()) used.insert(type);
            }
        }
        for (const auto& [key, value] : j.items()) collectTypes(value, used);
    } else if (j.is_array()) {
        for (const auto& value : j) collectTypes(value, used);
    }
}

// Every component a scene may name reaches the shipped game through a scene or template, unless
// it is one of the few that only code or a test adds.
TEST(SceneNames, EveryRegisteredComponentIsInAShippedSceneOrTemplate) {
    bv::Engine e;
    installAll(e);
    const std::map<std::string, std::string> notInScenes = {
        {"Agent", "base of the kart's agent"},
        {"BaseInput", "base of the input sources"},
        {"Collider", "base of the colliders"},
        {"SensorComponent", "base of the agents' sensors"},
        {"HealthFather", "base of Health"},
        {"OneShotPool", "base of AudioManager"},
        {"CapsuleCollider", "engine shape no arena uses"},
        {"MeshCollider", "engine shape no arena uses"},
        {"LocalVelocitySensor", "engine sensor our karts do not use"},
        {"TargetDirectionSensor", "engine sensor our karts do not use"},
        {"PlayerBot", "added to the player's kart by --player bot"},
        {"CenterTrigger", "a marker no rule reads"},
        {"GoldUpgrade", "would clear the stored speed level each time its screen starts"},
    };
    std::set<std::string> used;
    for (const char* dir : {"scenes", "templates"})
        for (const auto& entry : fs::directory_iterator(fs::path(e.assetRoot()) / dir))
            if (entry.path().extension() == ".json")
                collectTypes(nlohmann::json::parse(std::ifstream(entry.path())), used);
    for (const std::string& name : bv::componentTypeNames()) {
        const bool inScenes = used.count(name) > 0;
        if (notInScenes.count(name))
            EXPECT_FALSE(inScenes) << name << " is in a scene now: take it off the list";
        else
            EXPECT_TRUE(inScenes) << name << " is registered but in no shipped scene or template";
    }
}

// Stored names of members renamed in C++ that no shipped file uses.
TEST(SceneNames, RenamedMembersKeepTheirStoredNames) {
    bv::app::registerAllTypes();
    // `op` picks the table searched: true for an operation, false for a field.
    struct Kept {
        const char* type;
        const char* name;
        bool op;
    } kept[] = {
        {"RockerContralPlayer", "CameFather", false},
        {"PlayerTouchInput", "contralFinger", false},
        {"PlayerTouchInput", "cancleContral", true},
        {"KartCollisionWeapon", "hitedCooldown", false},
        {"KartCollisionWeapon", "lastActivatedHitedTimestamp", false},
        {"GoldUpgradeHealth", "setTopSeppd", true},
        {"GoldUpgradeSpeed", "setTopSeppd", true},
        {"GoldUpgradeSteer", "setTopSeppd", true},
        {"WinGoldAdd", "SetGoleText", true},
    };
    for (const Kept& k : kept) {
        SCOPED_TRACE(std::string(k.type) + "." + k.name);
        // A missing type stops the test, because the lookups below go through this pointer.
        const bv::ComponentType* t = bv::findComponentType(k.type);
        ASSERT_NE(t, nullptr);
        if (k.op)
            EXPECT_NE(t->op(k.name), nullptr);
        else
            EXPECT_NE(t->field(k.name), nullptr);
    }
    // The table above reaches only a component's own fields. This name sits inside a wheel, so it
    // is set from JSON as "axelAxis" and read back through the C++ member axleAxis, which also
    // shows that the value lands in the right place.
    bv::kart::KartAnimation wheels;
    bv::setField(wheels, "frontLeftWheel", {{"axelAxis", {0, 0, 1}}});
    EXPECT_EQ(wheels.frontLeftWheel.axleAxis, (bv::Vec3{0, 0, 1}));
}

}  // namespace
