/*
 * Connects a kart to the agent runtime: collectObservations supplies one point, and
 * onActionReceived turns the first action into a steer stored in AiboardInput. initialize has to
 * run first, since it finds the scene objects the other methods rely on. Rewards go to the runtime
 * and also into arenaReward_, which endEpisode and cutShort move into record_ before they call the
 * runtime's own episode end.
 */
#include "ai/kart_agent.h"

#include "kart/arcade_kart.h"
#include "kart/kart_bounce.h"
#include "match/game_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "platform/agents/policy.h"
#include "platform/core/engine.h"
#include "platform/core/scene.h"
#include "platform/physics/physics.h"

namespace bv {

void AiboardInput::describe(TypeBuilder<AiboardInput>& t) {
    t.inherits<kart::BaseInput>()
        .field("Horizontal", &AiboardInput::Horizontal)
        .field("Vertical", &AiboardInput::Vertical)
        .field("aiInput", &AiboardInput::aiInput);
}

void AIPlayerInit::describe(TypeBuilder<AIPlayerInit>& t) { t.field("rb", &AIPlayerInit::rb); }

void AIPlayerInit::onLoad() { rb = gameObject().getComponent<RigidBody>(); }

void KartAgent::describe(TypeBuilder<KartAgent>& t) {
    t.inherits<Agent>().op("RewardHit", &KartAgent::RewardHit).op("SetModel", &KartAgent::SetModel);
}

float KartAgent::steerFor(float a) {
    // Actions 0, 1 and 2 give 0, -1 and 1. The test against 1 comes first because 2 is also above
    // 0.
    if (a > 1.0f) return 1.0f;
    if (a > 0.0f) return -1.0f;
    return 0.0f;
}

void KartAgent::initialize() {
    GameObject& o = gameObject();
    aiInit = o.getComponent<AIPlayerInit>();
    arcadeKart = o.getComponent<kart::ArcadeKart>();
    aiboardInput = o.getComponent<AiboardInput>();
    aiArcadeKarts.clear();
    scene().findComponents(aiArcadeKarts);
    myWeapon = o.getComponentInChildren<KartCollisionWeapon>(true);
    gameManager = scene().findComponent<GameManager>();
    kartBounce = o.getComponentInParent<kart::KartBounce>();
    lollipopTrigger = scene().findComponent<LollipopTrigger>(true);
    // Gives the weapon its way back to this agent.
    if (myWeapon) myWeapon->kartAgent = this;
}

bool KartAgent::observedPoint(Vec3& out) const {
    if (!lollipopTrigger) return false;
    const auto* k = gameObject().getComponentInParent<kart::ArcadeKart>();
    if (k && k->gameObject().compareTag("flagplayer"))
        out = k->gameObject().position();
    else
        out = lollipopTrigger->gameObject().position();
    return true;
}

void KartAgent::collectObservations(VectorSensor& sensor) {
    Vec3 p;
    // Without a lollipop nothing is added, not even zeros.
    if (observedPoint(p)) sensor.addObservation(p);
}

void KartAgent::onActionReceived(const ActionBuffers& actions) {
    if (!aiboardInput) return;
    aiboardInput->aiInput = {steerFor(actions[0]), 1.0f};
}

void KartAgent::heuristic(ActionBuffers& actions) { actions.set(0, engine().input().getAxis("Horizontal")); }

void KartAgent::SetModel(const std::string& behaviourAndPath) {
    // "KartAgent|models/x.onnx" splits into the name KartAgent and the path x.onnx. Without a bar
    // the whole text is the path and the name falls back to kBehaviorName.
    const std::size_t bar = behaviourAndPath.find('|');
    std::string name = bar == std::string::npos ? std::string(kBehaviorName) : behaviourAndPath.substr(0, bar);
    std::string path = bar == std::string::npos ? behaviourAndPath : behaviourAndPath.substr(bar + 1);
    // The level scenes name models relative to the asset folder ("models/x.onnx"); the runtime
    // reads relative paths below <assets>/models/.
    static constexpr std::string_view kModels = "models/";
    if (path.compare(0, kModels.size(), kModels) == 0) path = path.substr(kModels.size());
    Agent::setModel(name, path);
}

void KartAgent::endEpisode() {
    using End = EpisodeRecord::End;
    End end = End::None;
    if (arcadeKart) {
        // Hold is tested before Survivor, so a carrier past kHoldToWin that is also the last kart
        // alive is recorded as Hold.
        if (myWeapon && lollipopTrigger && lollipopTrigger->carrier() == arcadeKart &&
            myWeapon->getFlagTime > KartCollisionWeapon::kHoldToWin)
            end = End::Hold;
        else if (!arcadeKart->isDeath && gameManager && gameManager->IfOnlyOneLive())
            end = End::Survivor;
    }
    // The record is filled in before the runtime ends the episode, so anything that call triggers
    // already sees this result.
    recordEnd(true);
    record_.lastEnd = end;
    Agent::endEpisode();
}

void KartAgent::cutShort() {
    recordEnd(false);
    record_.lastEnd = EpisodeRecord::End::None;
    Agent::episodeInterrupted();
}

void KartAgent::recordEnd(bool decided) {
    record_.episodes += 1;
    record_.lastReward = arenaReward_;
    record_.lastDecided = decided;
    arenaReward_ = 0;
}

void KartAgent::setReward(float reward) {
    const float before = cumulativeReward();
    Agent::setReward(reward);
    // Setting can replace an earlier reward, so only the change in the runtime's total is added:
    // if the total goes from 0.2 to 1, arenaReward_ grows by 0.8.
    arenaReward_ += cumulativeReward() - before;
}

void KartAgent::addReward(float reward) {
    Agent::addReward(reward);
    arenaReward_ += reward;
}

}  // namespace bv
