// The ray fan against a real physics world.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "platform/agents/agent_types.h"
#include "platform/agents/sensor_motion.h"
#include "platform/agents/sensor_ray.h"
#include "platform/core/loader.h"
#include "platform/physics/physics.h"

using namespace bv;
using namespace bvtest;

namespace {

// A kart at the origin facing +z with a bumper of its own in front, and three boxes: a "Player"
// ahead, a wall (layer 9, untagged) to the front left, an untagged default-layer crate to the
// front right. Three rays over 90 degrees: front left, ahead, front right.
const char* kScene = R"({
  "objects": [
    {"name": "Kart", "components": [
      {"type": "ProbeAgent"},
      {"type": "BehaviorParameters", "behaviorName": "KartAgent", "vectorObservationSize": 0, "actionBranches": [3]},
      {"type": "DecisionRequester", "decisionPeriod": 1},
      {"type": "BoxCollider", "size": [1, 1, 1]},
      {"type": "RayPerceptionSensor", "rayCount": 3, "fanAngle": 90, "rayLength": 10,
       "detectableTags": ["flagplayer", "Player"], "detectableLayers": [9]}],
     "children": [{"name": "Bumper", "position": [0, 0, 1.5], "components": [{"type": "BoxCollider", "size": [1, 1, 0.2]}]}]},
    {"name": "Target", "tag": "Player", "position": [0, 0, 5], "components": [{"type": "BoxCollider", "size": [1, 1, 1]}]},
    {"name": "Wall", "layer": 9, "position": [-3, 0, 3], "components": [{"type": "BoxCollider", "size": [1, 1, 1]}]},
    {"name": "Crate", "position": [3, 0, 3], "components": [{"type": "BoxCollider", "size": [1, 1, 1]}]}
  ]})";

class AgentSensor : public ::testing::Test {
protected:
    void SetUp() override {
        registerAgentTypes();
        registerTypes<ProbeAgent>();
        installPhysics(e);
        e.setScene(loadSceneJson(e, "Rays", nlohmann::json::parse(kScene), "Rays.json"));
        agent = e.scene()->findObject("Kart")->getComponent<ProbeAgent>();
        sensor = e.scene()->findObject("Kart")->getComponent<RayPerceptionSensor>();
    }
    std::vector<float> observe() {
        steps(e, 1);
        auto o = agent->lastObservation();
        return {o.begin(), o.end()};
    }
    Engine e;
    ProbeAgent* agent = nullptr;
    RayPerceptionSensor* sensor = nullptr;
};

void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << "value " << i;
}

TEST_F(AgentSensor, EachRayReportsWhatItHitAndHowFar) {
    ASSERT_EQ(sensor->observationSize(), 3 * (2 + 1 + 2));
    const float diag = 2.5f * std::sqrt(2.0f) / 10;  // a 45-degree ray meets the box face at z or x = 2.5
    // Per ray: flagplayer, Player, layer 9, other, distance.
    expectNear(observe(), {0, 0, 1, 0, diag,      // wall, by layer
                           0, 1, 0, 0, 0.45f,     // the Player box, through the kart's own bumper
                           0, 0, 0, 1, diag});    // the crate matches no category
}

TEST_F(AgentSensor, TagWinsOverLayerAndMissesReadAsFullLength) {
    e.scene()->findObject("Wall")->setTag("flagplayer");
    e.scene()->findObject("Crate")->setActive(false);
    const float diag = 2.5f * std::sqrt(2.0f) / 10;
    expectNear(observe(), {1, 0, 0, 0, diag, 0, 1, 0, 0, 0.45f, 0, 0, 0, 0, 1});
}

TEST_F(AgentSensor, OwnCollidersBlockWhenNotIgnoredAndTheFanTurnsWithTheObject) {
    sensor->ignoreOwnColliders = false;
    auto o = observe();
    EXPECT_NEAR(o[9], 0.14f, 1e-3f);  // the bumper's near face at z = 1.4
    EXPECT_EQ(o[8], 1.0f);            // an untagged hit
    sensor->ignoreOwnColliders = true;
    // Turned about y, the middle ray follows the kart's forward: a crate 4 units along it shows
    // its near face 3.5 units away.
    GameObject* kart = e.scene()->findObject("Kart");
    kart->setEulerAngles({0, 90, 0});
    e.scene()->findObject("Crate")->setPosition(kart->forward() * 4.0f);
    // Ray queries see objects moved by code once the world has stepped.
    observe();
    o = observe();
    EXPECT_NEAR(o[9], 0.35f, 1e-3f);
    EXPECT_EQ(o[8], 1.0f);
}

TEST_F(AgentSensor, RaysSpreadLeftToRightOverTheFan) {
    sensor->rayCount = 5;
    sensor->fanAngle = 180;
    EXPECT_NEAR(sensor->localDirection(0).x, -1, 1e-6f);
    EXPECT_NEAR(sensor->localDirection(2).z, 1, 1e-6f);
    EXPECT_NEAR(sensor->localDirection(4).x, 1, 1e-6f);
    sensor->rayCount = 1;
    EXPECT_NEAR(sensor->localDirection(0).z, 1, 1e-6f);
}

}  // namespace

namespace {

TEST(AgentMotionSensors, VelocityAndTargetDirectionInTheAgentsAxes) {
    registerAgentTypes();
    registerTypes<ProbeAgent>();
    Engine e;
    installPhysics(e);
    const char* scene = R"({
      "objects": [
        {"name": "Kart", "rotation": [0, 90, 0], "components": [
          {"type": "ProbeAgent"},
          {"type": "BehaviorParameters", "vectorObservationSize": 0, "actionBranches": [3]},
          {"type": "DecisionRequester", "decisionPeriod": 1},
          {"type": "RigidBody", "useGravity": false, "drag": 0, "angularDrag": 0},
          {"type": "SphereCollider"},
          {"type": "LocalVelocitySensor", "speedScale": 10},
          {"type": "TargetDirectionSensor", "target": "/Flag", "maxDistance": 20, "flat": true}]},
        {"name": "Flag", "position": [0, 3, 8]}
      ]})";
    e.setScene(loadSceneJson(e, "Motion", nlohmann::json::parse(scene), "Motion.json"));
    GameObject* kart = e.scene()->findObject("Kart");
    kart->getComponent<RigidBody>()->setVelocity(kart->forward() * 5.0f);
    steps(e, 2);
    auto o = kart->getComponent<ProbeAgent>()->lastObservation();
    ASSERT_EQ(o.size(), 7u);
    // Moving along its own forward at 5 units/s.
    EXPECT_NEAR(o[0], 0, 1e-3f);
    EXPECT_NEAR(o[1], 0, 1e-3f);
    EXPECT_NEAR(o[2], 0.5f, 1e-3f);
    // The flag lies along world +z, which is the kart's left when it faces world +x, 8 units off
    // on the ground (the kart has moved 0.1 units towards +x when it observes).
    EXPECT_LT(o[3], -0.999f);
    EXPECT_NEAR(o[4], 0, 1e-6f);
    EXPECT_NEAR(o[5], -0.1f / 8, 2e-3f);
    EXPECT_NEAR(o[6], 8.0f / 20, 1e-3f);

    e.scene()->findObject("Flag")->setActive(false);
    steps(e, 1);
    o = kart->getComponent<ProbeAgent>()->lastObservation();
    EXPECT_EQ(std::vector<float>(o.begin() + 3, o.end()), (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace
