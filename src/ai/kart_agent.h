#pragma once
// The learning driver of a computer kart: `KartAgent` observes where the lollipop is, turns the
// policy's choice into a steering value and writes it into the kart's `AiboardInput`, which the
// vehicle model polls like any other input source. The match rules reach the agent through
// the weapon's `kartAgent` link (rewards) and the roster of `GameManager` (episode ends).
#include <string>
#include <vector>

#include "input/input_source.h"
#include "match/agent_link.h"
#include "platform/agents/agent.h"

namespace bv {

class RigidBody;
class GameManager;
class KartCollisionWeapon;
class LollipopTrigger;
namespace kart {
class ArcadeKart;
class KartBounce;
}  // namespace kart

// The input source an agent drives.
class AiboardInput : public kart::BaseInput {
    BV_COMPONENT(AiboardInput)
    static void describe(TypeBuilder<AiboardInput>& t);

    std::string Horizontal = "Horizontal";  // not read by this source
    std::string Vertical = "Vertical";      // not read by this source
    Vec2 aiInput;                           // (steer, throttle) last written by the agent

    kart::InputVector GenerateInput() const override { return aiInput; }
};

// Keeps the rigid body of its object; no behaviour of its own.
class AIPlayerInit : public Component {
    BV_COMPONENT(AIPlayerInit)
    static void describe(TypeBuilder<AIPlayerInit>& t);

    RigidBody* rb = nullptr;
    void onLoad() override;
};

class KartAgent : public Agent, public match::IKartAgent {
    BV_COMPONENT(KartAgent)
    static void describe(TypeBuilder<KartAgent>& t);

    // Floats of the vector observation: the observed point's world x, y, z.
    static constexpr int kObservationSize = 3;
    // The behaviour name the level manager and the training scene use.
    static constexpr const char* kBehaviorName = "KartAgent";

    AIPlayerInit* aiInit = nullptr;
    kart::ArcadeKart* arcadeKart = nullptr;
    std::vector<kart::ArcadeKart*> aiArcadeKarts;
    AiboardInput* aiboardInput = nullptr;
    KartCollisionWeapon* myWeapon = nullptr;
    kart::KartBounce* kartBounce = nullptr;
    GameManager* gameManager = nullptr;
    LollipopTrigger* lollipopTrigger = nullptr;

    // The steering a first action value stands for: above 1 right (+1), above 0 left (-1),
    // otherwise straight (0).
    static float steerFor(float action);

    // The point this agent observes: its own kart while it carries the lollipop, else the
    // lollipop. False when the scene has no lollipop.
    bool observedPoint(Vec3& out) const;

    // Agent hooks.
    void initialize() override;
    void collectObservations(VectorSensor& sensor) override;
    void onActionReceived(const ActionBuffers& actions) override;
    void heuristic(ActionBuffers& actions) override;
    void onEpisodeBegin() override {}

    // Sets this agent's reward for the current step.
    void RewardHit(float reward) { setReward(reward); }
    // "behaviour|path": a new behaviour name and policy model, inference on the processor. A
    // path that starts with "models/" is read relative to the asset folder. Throws
    // ModelSceneError (the scene fails to load) when the model cannot drive this agent.
    void SetModel(const std::string& behaviourAndPath);

    // The match rules' view of the agent.
    void setReward(float reward) override;
    void addReward(float reward) override;
    void endEpisode() override;
    // Ends the episode as cut short (no winner; the arena restarts without a result).
    void cutShort();

    // Bookkeeping for evaluations, read after an episode end.
    struct EpisodeRecord {
        int episodes = 0;         // arena episodes ended (endEpisode or cutShort)
        float lastReward = 0;     // reward of the last of them, from the arena restart on
        bool lastDecided = false; // it ended through endEpisode (a hold win or a last survivor)
        enum class End { None, Hold, Survivor };
        End lastEnd = End::None;  // how this kart won the last of them, if it did
    };
    const EpisodeRecord& record() const { return record_; }

private:
    void recordEnd(bool decided);
    EpisodeRecord record_;
    // Reward since the arena episode began; unlike the runtime's total it runs on when the
    // agent's own episode ends early (its kart died and was switched off).
    float arenaReward_ = 0;
};

}  // namespace bv
