/*
 * Assembles a match scene as a JSON array and loads it into a world that tests drive step by step.
 * matchObjects puts the floor, managers, panels, slots, lollipop and karts together, taking each
 * kart from matchKart, and registered makes the component types known before a loader meets their
 * names. MatchWorld then loads the array and reaches into the running scene by component type or
 * object name, so the names in the JSON and in the helpers must stay equal. Analytics and the log
 * are process-wide, which is why the world clears the first and LogCapture restores the second.
 */
#pragma once
// A small match scene built in the test: a floor, eleven start slots, the lollipop stand, the
// two managers, the reward label and the result panels, and karts from the real template with
// a ram weapon and a scripted input each.
#include <string>
#include <vector>

#include "kart_test_world.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "match/match_types.h"
#include "platform/core/analytics.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"
#include "platform/render/effects.h"
#include "platform/render/visual.h"
#include "progression/gold.h"
#include "progression/progression_types.h"

namespace matchtest {

using namespace karttest;
using bv::GameObject;
using bv::GameStatusManager;
using bv::GameManager;
using bv::KartCollisionWeapon;
using bv::KartGameState;
using bv::LollipopTrigger;
using bv::kart::ArcadeKart;

// matchObjects gives this name to the player's kart, and startPlay finds the input to drive by it.
inline const std::string kPlayer = "KartClassic_Player";

// A kart with a ram volume across its nose and a scripted input.
inline json matchKart(const std::string& name, Vec3 pos, float yaw = 0, float bounceFactor = 500) {
    // The ram box spans z 0.7 to 1.2 ahead of the kart's origin (centre 0.95, half size 0.25) and
    // 0.55 to each side. Its sparks are a child of the weapon and stay off at load, so a playing
    // effect means a hit started it.
    json weapon = {{"name", "Weapon"},
                   {"layer", "Trigger"},
                   {"components",
                    {{{"type", "BoxCollider"}, {"isTrigger", true}, {"size", {1.1, 0.5, 0.5}}, {"center", {0, 0.25, 0.95}}},
                     {{"type", "KartCollisionWeapon"}, {"BounceFactor", bounceFactor}}}},
                   {"children",
                    {{{"name", "HitSparks"},
                      {"components",
                       {{{"type", "ParticleEffect"}, {"playOnAwake", false}, {"duration", 0.1}},
                        {{"type", "ParticlesOnKartBounceWeapon"}}}}}}}};
    // The empty path addresses the kart's root: the scripted input lands on the object that
    // MatchWorld::input looks up by name, and the weapon becomes a child, where MatchWorld::weapon
    // searches for it.
    return kartAt(pos, yaw, name,
                  json::array({{{"path", ""}, {"add", {{{"type", "ScriptedInput"}}}}, {"children", {weapon}}}}));
}

// Panels start inactive, so MatchWorld::on turns true only once something has switched one on.
inline json panel(const std::string& name) { return {{"name", name}, {"active", false}}; }

// Objects of a play scene (with `withPlayer`) or a training scene.
inline json matchObjects(bool withPlayer, int opponents, json extra = json::array()) {
    json objs = json::array();
    objs.push_back(floorBox(200));
    // These paths name root objects, the four panels pushed a few lines below; renaming one there
    // breaks the reference here.
    objs.push_back({{"name", "GameStatusManager"},
                    {"components",
                     {{{"type", "GameStatusManager"},
                       {"uiCoponent",
                        {{"LoseMsg", "/LoseMsg"}, {"WinMsg", "/WinMsg"}, {"NextLevel", "/NextLevel"}, {"Restart", "/Restart"}}}}}}});
    objs.push_back({{"name", "GameManager"}, {"components", {{{"type", "GameManager"}}}}});
    for (const char* p : {"LoseMsg", "WinMsg", "NextLevel", "Restart"}) objs.push_back(panel(p));
    objs.push_back({{"name", "Upgrade"}});
    objs.push_back({{"name", "Gold"},
                    {"components", {{{"type", "GoldManager"}}}},
                    {"children", {{{"name", "Text"}, {"components", {{{"type", "Text"}}}}}}}});
    objs.push_back({{"name", "Reward"},
                    {"components", {{{"type", "WinGoldAdd"}}}},
                    {"children", {{{"name", "Text"}, {"components", {{{"type", "Text"}}}}}}}});
    objs.push_back({{"name", "RaceCountdownCanvas"},
                    {"components", {{{"type", "TimelinePlayer"}, {"duration", 21}}}},
                    {"children", {{{"name", "NumberTextWinTime"}, {"components", {{{"type", "Text"}}}}}}}});
    json slots = {{"name", "Slots"}, {"children", json::array()}};
    // Slots run along x from -50 to 50 in steps of 10, all at z = 40, so Slot5 stands at x = 0.
    for (int i = 0; i < 11; ++i)
        slots["children"].push_back(
            {{"name", "Slot" + std::to_string(i)}, {"position", {-50 + 10 * i, 0.05, 40}}, {"components", {{{"type", "KartStartPos"}}}}});
    objs.push_back(slots);
    objs.push_back({{"name", "LollipopPosition"},
                    {"position", {0, 0, 0}},
                    {"children",
                     {{{"name", "Lollipop"},
                       {"layer", "Trigger"},
                       {"components",
                        {{{"type", "SphereCollider"}, {"isTrigger", true}, {"radius", 1.0}, {"center", {0, 0.2, 0}}},
                         {{"type", "LollipopTrigger"}}}}}}}});
    if (withPlayer) objs.push_back(matchKart(kPlayer, {0, 0.05, -30}));
    // Opponents line up to the right of the player, 6 units apart: Kart1 at x = 6, Kart2 at x =
    // 12. The row is 30 units short of the lollipop, so nobody touches it at the start.
    for (int i = 1; i <= opponents; ++i) objs.push_back(matchKart("Kart" + std::to_string(i), {float(6 * i), 0.05, -30}));
    for (auto& o : extra) objs.push_back(o);
    return objs;
}

// Hands its argument back unchanged so that it can wrap the objects inside a constructor's
// initializer, where the registration still runs ahead of the base class that loads them.
inline json registered(json objects) {
    bv::registerRenderTypes();
    bv::registerProgressionTypes();
    bv::registerMatchTypes();
    return objects;
}

struct MatchWorld : World {
    explicit MatchWorld(json objects) : World(registered(std::move(objects))) {
        // The client outlives each world in the process; clearing it after the load keeps earlier
        // tests' events out of events().
        bv::AnalyticsClient::instance().clear();
    }
    GameStatusManager& status() { return *scene().findComponent<GameStatusManager>(); }
    GameManager& manager() { return *scene().findComponent<GameManager>(); }
    KartCollisionWeapon& weapon(const std::string& kartName) {
        return *object(kartName)->getComponentInChildren<KartCollisionWeapon>(true);
    }
    LollipopTrigger& lollipop() { return *scene().findComponent<LollipopTrigger>(true); }
    ScriptedInput& input(const std::string& kartName) { return *object(kartName)->getComponent<ScriptedInput>(); }
    int gold() { return e.store().getInt("goldnumkey", 0); }
    int level() { return e.store().getInt("levelnumkey", 0); }
    bool on(const std::string& name) { return object(name)->activeSelf(); }
    // Leaves WaitPlay through the player's input, then lets go of it.
    void startPlay() {
        // The input has to be set before the step that reads it, and is emptied afterwards so that
        // the kart does not go on steering through the test.
        input(kPlayer).value = {1, 0};
        step();
        input(kPlayer).value = {};
    }
    // A contact as a kart's body collider would report it entering a trigger.
    bv::Contact contactOf(const std::string& kartName) {
        // The object and collider come from the body's child, but the rigid body from the kart
        // itself. With this a test can call a trigger handler directly, without driving karts into
        // each other.
        GameObject* col = object(kartName)->child("KartCollider");
        bv::Contact c;
        c.object = col;
        c.collider = col->getComponent<bv::Collider>();
        c.rigidBody = kart(kartName).Rigidbody;
        return c;
    }
    // The progression events sent so far, as (p1, p2).
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& line : bv::AnalyticsClient::instance().recentEvents()) {
            auto j = json::parse(line);
            out.emplace_back(j["p1"], j["p2"]);
        }
        return out;
    }
};

// Captures log lines while alive; the game switches the log off, so this forces it on.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        bv::log::setForced(true);
        // The sink is a plain function pointer, so the lambda captures nothing and gets this
        // object as its user pointer. The capture must therefore stay at its address while alive,
        // and the destructor clears the sink before the lines go. Use one at a time, since there
        // is a single sink to set and clear.
        bv::log::setSink([](bool, std::string_view l, void* u) { static_cast<LogCapture*>(u)->lines.emplace_back(l); }, this);
    }
    ~LogCapture() {
        bv::log::setSink(nullptr, nullptr);
        bv::log::setForced(false);
    }
    int count(const std::string& l) const {
        int n = 0;
        // Counts whole lines equal to the text, not lines that merely contain it.
        for (auto& x : lines) n += x == l;
        return n;
    }
};

}  // namespace matchtest
