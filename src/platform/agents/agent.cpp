/*
 * Runs an agent from registration through its episodes. onEnable hands it to the scene's
 * AgentSystem, initializeNow binds parameters, sensors and buffers and starts the first episode,
 * and finishEpisode records the end and may start the next. BehaviorParameters checks its fields
 * before it fetches a policy. Policy width, buffer sizes and the layout written by observe all
 * rest on the same sum of vector size and sensor sizes, which therefore must not change once the
 * agent is initialised.
 */
#include "platform/agents/agent.h"

#include "platform/agents/agent_system.h"
#include "platform/agents/onnx_model.h"
#include "platform/agents/policy.h"
#include "platform/core/log.h"

namespace bv {
namespace {

void collectSensors(const GameObject& o, std::vector<SensorComponent*>& out) {
    out.clear();
    o.getComponentsInChildren<SensorComponent>(out, true);
}

std::string describeOwner(const Component& c, const std::string& behavior) {
    return c.gameObject().path() + ": behaviour '" + behavior + "'";
}

}  // namespace

// BehaviorParameters ---------------------------------------------------------------------

void BehaviorParameters::describe(TypeBuilder<BehaviorParameters>& t) {
    t.field("behaviorName", &BehaviorParameters::behaviorName)
        .field("model", &BehaviorParameters::model)
        .field("inferenceDevice", &BehaviorParameters::inferenceDevice)
        .field("behaviorType", &BehaviorParameters::behaviorType)
        .field("vectorObservationSize", &BehaviorParameters::vectorObservationSize)
        .field("actionBranches", &BehaviorParameters::actionBranches)
        .field("actionOutput", &BehaviorParameters::actionOutput);
}

// An empty type counts as default. Other unknown words throw, and checkFields calls this for that
// exception alone.
BehaviorType BehaviorParameters::behaviorMode() const {
    if (behaviorType == "default" || behaviorType.empty()) return BehaviorType::Default;
    if (behaviorType == "heuristicOnly") return BehaviorType::HeuristicOnly;
    if (behaviorType == "inferenceOnly") return BehaviorType::InferenceOnly;
    throw SceneError(describeOwner(*this, behaviorName) + ": behaviorType '" + behaviorType +
                     "' is not one of default, heuristicOnly, inferenceOnly");
}

// A vector size of 4 with sensors of 9 and 3 gives 16. Switched-off sensors count too, so the
// width does not depend on what is enabled.
int BehaviorParameters::observationSize() const {
    std::vector<SensorComponent*> sensors;
    collectSensors(gameObject(), sensors);
    int n = vectorObservationSize;
    for (auto* s : sensors) n += s->observationSize();
    return n;
}

int BehaviorParameters::logitCount() const {
    int n = 0;
    for (int b : actionBranches) n += b;
    return n;
}

void BehaviorParameters::checkFields() const {
    const std::string who = describeOwner(*this, behaviorName);
    (void)behaviorMode();
    if (inferenceDevice != "cpu")
        throw SceneError(who + ": inferenceDevice '" + inferenceDevice + "' is not available (only \"cpu\")");
    // Negative sizes are refused here and for sensors below, because later code turns them into
    // size_t, where they would become huge counts.
    if (vectorObservationSize < 0) throw SceneError(who + ": vectorObservationSize must not be negative");
    if (actionBranches.empty()) throw SceneError(who + ": actionBranches needs at least one branch");
    for (int b : actionBranches)
        if (b < 1) throw SceneError(who + ": every action branch needs at least one choice");
    std::vector<SensorComponent*> sensors;
    collectSensors(gameObject(), sensors);
    for (auto* s : sensors)
        if (s->observationSize() < 0) throw SceneError(s->gameObject().path() + ": a sensor reports a negative size");
}

void BehaviorParameters::prepare() {
    // Both onLoad and initializeNow call this, and the first call that succeeds does the work. The
    // flag is set last, so after an exception the next call tries again.
    if (prepared_) return;
    checkFields();
    const std::string who = describeOwner(*this, behaviorName);
    if (!model.empty()) {
        try {
            policy_ = &PolicyModel::forFile(resolveModelPath(model), observationSize(), actionBranches, actionOutput);
        } catch (const SceneError& e) {
            throw ModelSceneError(who + ": " + e.what());
        }
    } else {
        policy_ = nullptr;
    }
    if (behaviorMode() == BehaviorType::InferenceOnly && !policy_)
        throw ModelSceneError(who + ": behaviorType is inferenceOnly but no model is given");
    prepared_ = true;
}

void BehaviorParameters::onLoad() { prepare(); }

void BehaviorParameters::setModel(const std::string& name, const std::string& modelPath) {
    checkFields();
    // Held in a local until the load has succeeded, so an exception leaves name, model and policy
    // as they were.
    PolicyModel* p = nullptr;
    if (!modelPath.empty()) {
        try {
            p = &PolicyModel::forFile(resolveModelPath(modelPath), observationSize(), actionBranches, actionOutput);
        } catch (const SceneError& e) {
            throw ModelSceneError(describeOwner(*this, name) + ": " + e.what());
        }
    }
    behaviorName = name;
    model = modelPath;
    inferenceDevice = "cpu";
    policy_ = p;
    prepared_ = true;
}

void BehaviorParameters::setModel(const std::string& name, std::shared_ptr<const nn::Model> loaded) {
    checkFields();
    PolicyModel* p = nullptr;
    if (loaded) {
        try {
            p = &PolicyModel::forModel(loaded, observationSize(), actionBranches, actionOutput);
        } catch (const SceneError& e) {
            throw ModelSceneError(describeOwner(*this, name) + ": " + e.what());
        }
    }
    behaviorName = name;
    model = loaded ? loaded->path() : std::string();
    inferenceDevice = "cpu";
    policy_ = p;
    // Marks the work done, so that a later prepare does not fetch a policy by path and replace
    // this one.
    prepared_ = true;
}

// DecisionRequester ----------------------------------------------------------------------

void DecisionRequester::describe(TypeBuilder<DecisionRequester>& t) {
    t.field("decisionPeriod", &DecisionRequester::decisionPeriod)
        .field("takeActionsBetweenDecisions", &DecisionRequester::takeActionsBetweenDecisions);
}

// Agent --------------------------------------------------------------------------------------

void Agent::describe(TypeBuilder<Agent>& t) {
    t.field("maxStep", &Agent::maxStep)
        .op("EndEpisode", &Agent::EndEpisode)
        .op("EpisodeInterrupted", &Agent::EpisodeInterrupted)
        .op("SetReward", &Agent::SetReward)
        .op("AddReward", &Agent::AddReward)
        .op("RequestDecision", &Agent::RequestDecision);
}

Agent::~Agent() {
    // onDestroy clears system_ after the removal, so this acts only for an agent destroyed without
    // that call.
    if (system_) system_->remove(this);
}

std::span<const int> Agent::branches() const {
    if (!params_) return {};
    return params_->actionBranches;
}

void Agent::setReward(float r) {
    // Only the difference enters the total: with 2 for the step and 10 for the episode, setting 5
    // gives 5 and 13.
    cumulative_ += r - reward_;
    reward_ = r;
}

void Agent::addReward(float r) {
    reward_ += r;
    cumulative_ += r;
}

void Agent::setModel(const std::string& behaviorName, const std::string& modelPath) {
    BehaviorParameters* p = params_ ? params_ : gameObject().getComponent<BehaviorParameters>();
    if (!p) throw SceneError(gameObject().path() + ": setModel needs a BehaviorParameters on the agent's object");
    p->setModel(behaviorName, modelPath);
}

void Agent::onEnable() {
    // The first switch-on only registers the agent; its first episode normally starts in
    // initializeNow. Later ones begin a new episode, because onDisable ended the one before.
    if (!system_) {
        system_ = &AgentSystem::of(scene());
        system_->add(this);
        return;
    }
    if (initialized_ && !episodeActive_) beginEpisode();
}

void Agent::onDisable() {
    if (initialized_ && episodeActive_) finishEpisode(true, false);
}

void Agent::onDestroy() {
    if (system_) system_->remove(this);
    system_ = nullptr;
}

void Agent::initializeNow() {
    if (initialized_) return;
    params_ = gameObject().getComponent<BehaviorParameters>();
    if (!params_) throw SceneError(gameObject().path() + ": an Agent needs a BehaviorParameters on its object");
    params_->prepare();
    requester_ = gameObject().getComponent<DecisionRequester>();
    collectSensors(gameObject(), sensors_);
    const std::size_t n = std::size_t(params_->observationSize());
    obs_.assign(n, 0.0f);
    finalObs_.assign(n, 0.0f);
    actions_.assign(params_->actionBranches.size(), 0.0f);
    initialized_ = true;
    initialize();
    if (isActiveAndEnabled()) beginEpisode();
}

void Agent::beginEpisode() {
    episodeActive_ = true;
    stepCount_ = 0;
    onEpisodeBegin();
}

void Agent::finishEpisode(bool interrupted, bool beginNext) {
    if (!initialized_ || !episodeActive_) return;
    // Observed before the counters are reset and before onEpisodeBegin can move the agent, so
    // finalObs_ holds the state the episode ended in.
    observe(finalObs_);
    // Two ends before the runtime reported the first: the empty episode between them merges in.
    doneReward_ = pendingDone_ ? doneReward_ + reward_ : reward_;
    // If the first unreported end left 3 and the second brings -1, doneReward_ now stands at 2.
    pendingDone_ = true;
    doneInterrupted_ = interrupted;
    reward_ = 0;
    cumulative_ = 0;
    stepCount_ = 0;
    ++completedEpisodes_;
    // The old action and a pending decision belong to the ended episode; lastAction then reads
    // zeros until the next decision.
    hasAction_ = false;
    decisionRequested_ = false;
    for (float& v : actions_) v = 0.0f;
    episodeActive_ = false;
    // An onEpisodeBegin that ends its own episode every time would recurse here without end.
    if (beginNext && isActiveAndEnabled()) beginEpisode();
}

void Agent::observe(std::span<float> out) {
    const std::size_t own = std::min(out.size(), std::size_t(params_ ? params_->vectorObservationSize : 0));
    VectorSensor vs(out.first(own));
    vs.reset();
    collectObservations(vs);
    // With 8 declared and 6 added the last two stay 0 from the reset. The warning comes once per
    // agent, not at every decision.
    if (vs.added() != own && !overflowWarned_) {
        overflowWarned_ = true;
        log::warn(gameObject().path() + ": the agent added " + std::to_string(vs.added()) +
                  " observations, its behaviour declares " + std::to_string(own) +
                  (vs.overflowed() ? " (the rest are dropped)" : " (the rest read as 0)"));
    }
    // Sensors follow the vector part in list order: after 4 own values, sensors of 3 and 5 start
    // at 4 and 7.
    std::size_t at = own;
    for (auto* s : sensors_) {
        const std::size_t n = std::size_t(s->observationSize());
        if (at + n > out.size()) break;
        VectorSensor slice(out.subspan(at, n));
        slice.reset();
        // A switched-off sensor keeps its slot, filled with zeros, so the values after it do not
        // shift.
        if (s->isActiveAndEnabled()) s->writeObservations(slice);
        at += n;
    }
}

}  // namespace bv
