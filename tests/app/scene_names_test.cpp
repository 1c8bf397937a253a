// The names scene files use reach the game's component types, whatever their C++ classes and
// members are called.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// The loader refuses a component type, field or operation it cannot resolve.
TEST(SceneNames, EveryTypeFieldAndOperationOfTheShippedScenesAndTemplatesResolves) {
    bv::Engine e;
    // Types have to be registered before the first load, or the loader would refuse correct names
    // as unknown.
    bv::app::registerAllTypes();
    bv::installPhysics(e);
    bv::installAgents(e);
    bv::installAudio(e, false);

    struct Folder {
        const char* dir;
        bool templates;  // loaded as the one instance of a scene
    } folders[] = {{"scenes", false}, {"templates", true}};
    for (const Folder& f : folders) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(fs::path(e.assetRoot()) / f.dir))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        // Directory order is unspecified. One engine loads all the files in turn, so sorting keeps
        // the sequence the same from run to run.
        std::sort(files.begin(), files.end());
        // Without this an empty folder would pass with nothing checked.
        ASSERT_FALSE(files.empty()) << f.dir;
        for (const fs::path& file : files) {
            const std::string name = file.stem().string();
            SCOPED_TRACE(file.string());
            // Caught per file and reported as a non-fatal failure, so one run lists every file
            // that does not load, though only the first bad name in each.
            try {
                // A template is not a scene, so it is wrapped in one: Foo.json is loaded as a
                // scene whose only object is {"template": "Foo"}.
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
