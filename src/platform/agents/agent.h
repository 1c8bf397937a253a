#pragma once
// Learning agents: the components a scene puts on an object that a policy drives.
//
//   Agent              the behaviour (derive from it: observations, actions, heuristic, rewards)
//   BehaviorParameters what the agent's policy looks like: name, model, sizes, behaviour type
//   DecisionRequester  how often the agent decides (every k physics steps)
//
// Everything runs on the main thread inside the physics step: before the components'
// physicsStep hooks, the scene's AgentSystem (agent_system.h) asks every agent that is due for
// its observation, gets actions from the agent's policy (a model, the trainer or the heuristic)
// and delivers them. Rewards given between two decisions add up to the reward of that step.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/agents/sensor.h"
#include "platform/core/reflect.h"

namespace bv {

namespace nn {
class Model;
}
class AgentSystem;
class PolicyModel;
class BehaviorParameters;
class DecisionRequester;

// The action values of one decision: one value per discrete branch. Policies and the trainer
// write whole numbers (0 .. branch size - 1); a heuristic may write any float.
class ActionBuffers {
public:
    ActionBuffers() = default;
    ActionBuffers(std::span<float> values, std::span<const int> branches) : values_(values), branches_(branches) {}

    std::size_t size() const { return values_.size(); }
    float operator[](std::size_t i) const { return i < values_.size() ? values_[i] : 0.0f; }
    // The value as a choice of branch i (truncated towards zero).
    int discrete(std::size_t i) const { return int((*this)[i]); }
    void set(std::size_t i, float v) {
        if (i < values_.size()) values_[i] = v;
    }
    void setDiscrete(std::size_t i, int v) { set(i, float(v)); }
    std::span<const float> values() const { return values_; }
    // Choices in each branch ({3} for one branch of three).
    std::span<const int> branchSizes() const { return branches_; }
    void clear() {
        for (float& v : values_) v = 0.0f;
    }

private:
    std::span<float> values_;
    std::span<const int> branches_;
};

enum class BehaviorType {
    Default,        // the trainer when one is connected, else the model, else the heuristic
    HeuristicOnly,  // always the heuristic
    InferenceOnly,  // always the model (a scene without one fails to load)
};

class BehaviorParameters : public Component {
    BV_COMPONENT(BehaviorParameters)
    static void describe(TypeBuilder<BehaviorParameters>& t);

    std::string behaviorName = "Behavior";
    // ONNX file: absolute, or relative to <assets>/models/. Empty: no model.
    std::string model;
    // Only "cpu" is offered.
    std::string inferenceDevice = "cpu";
    // "default", "heuristicOnly" or "inferenceOnly".
    std::string behaviorType = "default";
    // Floats the agent adds in collectObservations (sensors come on top).
    int vectorObservationSize = 0;
    // Choices per discrete action branch.
    std::vector<int> actionBranches{1};
    // Output of the model holding the action logits or index; empty: the model's first output.
    std::string actionOutput;

    // Gives the agents of this object a new behaviour name and model (a path as in `model`, or ""
    // for none) with inference on the processor. Throws ModelSceneError (a SceneError) naming
    // the file when the model cannot drive this agent; the previous model then stays.
    void setModel(const std::string& name, const std::string& modelPath);
    void setModel(const std::string& name, std::shared_ptr<const nn::Model> loaded);

    BehaviorType behaviorMode() const;
    // Vector observation plus every sensor on this object and below: the model's input width.
    int observationSize() const;
    int actionValueCount() const { return int(actionBranches.size()); }
    // Sum of the branch sizes: the width of a model's logits output.
    int logitCount() const;
    // The model prepared for this agent, or nullptr when there is none.
    PolicyModel* policy() const { return policy_; }
    // Loads and checks the model if not done yet (the load pass does it).
    void prepare();

    void onLoad() override;

private:
    void checkFields() const;
    PolicyModel* policy_ = nullptr;
    bool prepared_ = false;
};

class DecisionRequester : public Component {
    BV_COMPONENT(DecisionRequester)
    static void describe(TypeBuilder<DecisionRequester>& t);

    // Physics steps per decision: the agent decides in the first step of each episode and then
    // every decisionPeriod steps.
    int decisionPeriod = 5;
    // Between decisions the last action is delivered again at every step.
    bool takeActionsBetweenDecisions = true;
};

class Agent : public Component {
    BV_COMPONENT(Agent)
    static void describe(TypeBuilder<Agent>& t);
    ~Agent() override;

    // Physics steps per episode; the episode ends (interrupted) when it is reached. 0: no limit.
    int maxStep = 0;

    // Hooks -----------------------------------------------------------------------
    // Once, when the agent is first switched on (after the load pass of its scene).
    virtual void initialize() {}
    // At each decision: add vectorObservationSize floats.
    virtual void collectObservations(VectorSensor&) {}
    // At each decision, and between decisions when the requester repeats actions.
    virtual void onActionReceived(const ActionBuffers&) {}
    // Fills a hand-made action (the buffer is zeroed before) when the policy is the heuristic.
    virtual void heuristic(ActionBuffers&) {}
    // At the start of every episode (after initialize, after each episode end, and when the
    // agent is switched on again after being switched off).
    virtual void onEpisodeBegin() {}

    // Rewards -------------------------------------------------------------------------
    // Replaces the reward of the current step (everything set or added since the last decision).
    void setReward(float reward);
    void addReward(float reward);
    float reward() const { return reward_; }
    float cumulativeReward() const { return cumulative_; }

    // Episodes --------------------------------------------------------------------------
    // Ends the episode now (a terminal state); the next begins at once (onEpisodeBegin).
    void endEpisode() { finishEpisode(false, true); }
    // Ends the episode because it was cut short (time limit), not because it reached an end.
    void episodeInterrupted() { finishEpisode(true, true); }
    // Physics steps since the episode began.
    int stepCount() const { return stepCount_; }
    int completedEpisodes() const { return completedEpisodes_; }

    // Decisions ------------------------------------------------------------------------
    // Asks for a decision at the next physics step (agents without a DecisionRequester).
    void requestDecision() { decisionRequested_ = true; }
    // Asks for the last action to be delivered again at the next physics step.
    void requestAction() { actionRequested_ = true; }
    // The action values last decided (zeros before the first decision of an episode).
    ActionBuffers lastAction() { return ActionBuffers(actions_, branches()); }
    std::span<const float> lastObservation() const { return obs_; }

    // Gives this agent's behaviour a new name and model (see BehaviorParameters::setModel).
    void setModel(const std::string& behaviorName, const std::string& modelPath);
    BehaviorParameters* behaviorParameters() const { return params_; }
    bool initialized() const { return initialized_; }

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // Scene operations: EndEpisode, EpisodeInterrupted, SetReward(float), AddReward(float),
    // RequestDecision.
    void EndEpisode() { endEpisode(); }
    void EpisodeInterrupted() { episodeInterrupted(); }
    void SetReward(float r) { setReward(r); }
    void AddReward(float r) { addReward(r); }
    void RequestDecision() { requestDecision(); }

private:
    friend class AgentSystem;
    std::span<const int> branches() const;
    void initializeNow();
    void beginEpisode();
    void finishEpisode(bool interrupted, bool beginNext);
    // Fills `out` with the vector observation then the sensors.
    void observe(std::span<float> out);

    AgentSystem* system_ = nullptr;
    BehaviorParameters* params_ = nullptr;
    DecisionRequester* requester_ = nullptr;
    std::vector<SensorComponent*> sensors_;
    std::vector<float> obs_;       // observation of the current decision
    std::vector<float> finalObs_;  // observation when the last episode ended
    std::vector<float> actions_;
    float reward_ = 0;             // since the last decision
    float cumulative_ = 0;         // this episode
    float doneReward_ = 0;         // last step's reward of the episode that ended
    int stepCount_ = 0;
    int completedEpisodes_ = 0;
    int trainerSlot_ = -1;
    bool initialized_ = false;
    bool episodeActive_ = false;
    bool pendingDone_ = false;     // an episode end not yet reported
    bool doneInterrupted_ = false;
    bool hasAction_ = false;
    bool decisionRequested_ = false;
    bool actionRequested_ = false;
    bool due_ = false;             // decides in the step being run
    bool overflowWarned_ = false;
};

}  // namespace bv
