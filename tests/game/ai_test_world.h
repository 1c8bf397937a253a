#pragma once
// Match scenes whose karts carry a KartAgent (heuristic policy, 3-float observation), for the
// agent and training-reward tests.
#include <string>

#include "ai/ai_types.h"
#include "ai/kart_agent.h"
#include "ai/kart_sensor.h"
#include "ai/train_episodes.h"
#include "app/app.h"
#include "match_test_world.h"
#include "platform/agents/agent_system.h"

namespace aitest {

using namespace matchtest;
using bv::KartAgent;

// The components of a computer kart, as the AgentKart template has them (minus the ray fan).
inline json agentComponents(bool sensor = false) {
    json c = json::array({{{"type", "AiboardInput"}},
                          {{"type", "AIPlayerInit"}},
                          {{"type", "BehaviorParameters"},
                           {"behaviorName", "KartAgent"},
                           {"vectorObservationSize", 3},
                           {"actionBranches", {3}}},
                          {{"type", "DecisionRequester"}, {"decisionPeriod", 1}},
                          {{"type", "KartAgent"}}});
    if (sensor) c.push_back({{"type", "KartSensor"}});
    return c;
}

// A match kart (ram weapon across the nose) driven by an agent instead of a scripted input.
inline json agentKart(const std::string& name, Vec3 pos, bool sensor = false) {
    json k = matchKart(name, pos);
    k["overrides"][0]["add"] = agentComponents(sensor);
    return k;
}

// A training scene (no player's kart) of `n` agent karts, parked apart on a wide floor.
inline json trainingObjects(int n, bool sensor = false, json extra = json::array()) {
    json objs = matchObjects(false, 0);
    for (int i = 1; i <= n; ++i) objs.push_back(agentKart("Kart" + std::to_string(i), {float(6 * i), 0.05f, -30}, sensor));
    for (auto& o : extra) objs.push_back(o);
    return objs;
}

inline json withAi(json objects) {
    bv::registerAiTypes();
    return objects;
}

inline const std::string& withSceneTypes(const std::string& scene) {
    bv::registerRenderTypes();
    bv::registerProgressionTypes();
    bv::registerMatchTypes();
    bv::app::registerAllTypes();
    bv::registerAiTypes();
    return scene;
}

struct AiWorld : MatchWorld {
    explicit AiWorld(json objects) : MatchWorld(withAi(std::move(objects))) {}
    KartAgent& agent(const std::string& kartName) { return *object(kartName)->getComponent<KartAgent>(); }
    bv::AiboardInput& board(const std::string& kartName) { return *object(kartName)->getComponent<bv::AiboardInput>(); }
    // The agent's reward of the current step (reset at each of its decisions).
    float reward(const std::string& kartName) { return agent(kartName).reward(); }
};

// A scene file from the game's assets (the training scenes).
struct AiSceneWorld : World {
    explicit AiSceneWorld(const std::string& scene) : World(withSceneTypes(scene)) {}
    KartAgent& agent(const std::string& kartName) { return *object(kartName)->getComponent<KartAgent>(); }
};

}  // namespace aitest
