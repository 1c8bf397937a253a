#pragma once
// Drives a scene's agents: every physics step, before the components' physicsStep hooks, it
// ends episodes that reached their maximum step, collects the observations of the agents due
// to decide, gets their actions (batched per model, or in one exchange with the trainer) and
// delivers them.
#include <cstdint>
#include <vector>

#include "platform/agents/trainer_protocol.h"
#include "platform/core/scene.h"

namespace bv {

class Agent;
class PolicyModel;

// The trainer, seen from a scene: one Step out, one answer back.
class RemoteTrainer {
public:
    enum class Reply { Actions, Reset, Close };
    virtual ~RemoteTrainer() = default;
    // Sends the batch's records; on Actions fills batch.actions. Throws trainer::TrainerError.
    virtual Reply exchange(trainer::StepBatch& batch) = 0;
};

class AgentSystem : public SceneSystem {
public:
    explicit AgentSystem(Scene& scene);
    ~AgentSystem() override;

    // The scene's agent system, created on first use.
    static AgentSystem& of(Scene& scene);
    static AgentSystem* find(Scene& scene);

    // Training ----------------------------------------------------------------------------
    // The behaviour a trainer would train here: the agents of the scene (switched on or not)
    // whose behaviour type is "default". They must share one name, observation size and action
    // layout (SceneError otherwise, and when there is none).
    trainer::BehaviorLayout trainableBehavior() const;
    // From now on those agents are driven by `t`, in scene order (slot i of every Step is the
    // i-th of them). Returns their layout.
    trainer::BehaviorLayout attachTrainer(RemoteTrainer& t);
    bool trainerAttached() const { return trainer_ != nullptr; }
    // Set when the trainer answered RESET or CLOSE; the run loop reloads the scene or stops.
    // Until then trained agents get no more actions.
    bool resetRequested() const { return reply_ == RemoteTrainer::Reply::Reset; }
    bool closeRequested() const { return reply_ == RemoteTrainer::Reply::Close; }

    // Stepping ----------------------------------------------------------------------------
    // One agent step; the scene calls it before every physics step.
    void step();
    std::uint64_t steps() const { return steps_; }
    std::uint64_t decisions() const { return decisions_; }
    const std::vector<Agent*>& agents() const { return agents_; }

    // SceneSystem
    void beforePhysicsStep(float) override { step(); }
    void scenePrepared() override;

    // Internal: called by Agent.
    void add(Agent* a);
    void remove(Agent* a);

private:
    void initializePending();
    bool trained(const Agent& a) const;
    void decideWithModels();
    void exchangeWithTrainer();

    Scene& scene_;
    std::vector<Agent*> agents_;   // switched on at least once, in the order they were
    std::vector<Agent*> pending_;  // not yet initialised
    std::vector<Agent*> slots_;    // trained agents by trainer slot; nullptr once destroyed
    std::vector<PolicyModel*> batchPolicies_;
    std::vector<std::vector<Agent*>> batchAgents_;  // per entry of batchPolicies_, the due agents
    trainer::StepBatch batch_;
    RemoteTrainer* trainer_ = nullptr;
    RemoteTrainer::Reply reply_ = RemoteTrainer::Reply::Actions;
    std::uint64_t steps_ = 0;
    std::uint64_t decisions_ = 0;
    bool stepping_ = false;
    bool removed_ = false;
};

}  // namespace bv
