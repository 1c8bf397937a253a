// Agents, sensors and a recording trainer for the agent runtime tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/agents/agent.h"
#include "platform/agents/agent_system.h"
#include "platform/core/engine.h"

namespace bvtest {

// An agent that records what the runtime does to it.
class ProbeAgent : public bv::Agent {
    BV_COMPONENT(ProbeAgent)
    static void describe(bv::TypeBuilder<ProbeAgent>& t) { t.inherits<bv::Agent>(); }

    // Observation: `obsCount` floats, base, base + 1, ...
    float obsBase = 0;
    int obsCount = 0;
    // When not empty, the observation instead.
    std::vector<float> fixedObs;
    // The heuristic writes this, then adds 1 to it.
    float nextHeuristic = 1;

    std::vector<float> received;  // first action value of every delivery
    int initializes = 0;
    int episodeBegins = 0;
    int heuristics = 0;

    void initialize() override { ++initializes; }
    void collectObservations(bv::VectorSensor& s) override {
        if (!fixedObs.empty()) {
            s.addObservations(fixedObs);
            return;
        }
        for (int i = 0; i < obsCount; ++i) s.addObservation(obsBase + float(i));
    }
    void onActionReceived(const bv::ActionBuffers& a) override {
        if (record) received.push_back(a[0]);
        last = a[0];
    }
    bool record = true;  // false: keep only `last` (allocation checks)
    float last = -1;
    void heuristic(bv::ActionBuffers& a) override {
        ++heuristics;
        a.set(0, nextHeuristic);
        nextHeuristic += 1;
    }
    void onEpisodeBegin() override { ++episodeBegins; }
};

// A sensor of fixed values: `size` floats, `value`, value + 1, ...
class ConstSensor : public bv::SensorComponent {
    BV_COMPONENT(ConstSensor)
    static void describe(bv::TypeBuilder<ConstSensor>& t) {
        t.inherits<bv::SensorComponent>().field("size", &ConstSensor::size).field("value", &ConstSensor::value);
    }
    int size = 2;
    float value = 100;
    int observationSize() const override { return size; }
    void writeObservations(bv::VectorSensor& out) override {
        for (int i = 0; i < size + 1; ++i) out.addObservation(value + float(i));  // one too many: dropped
    }
};

// Records every Step and answers with scripted replies (Actions with `action` by default).
class RecordingTrainer : public bv::RemoteTrainer {
public:
    struct Record {
        std::uint64_t step;
        std::vector<std::uint8_t> flags;
        std::vector<float> rewards;
        std::vector<float> obs;
        std::vector<float> finalObs;
    };
    std::vector<Record> steps;
    std::vector<Reply> script;  // replies in order; Actions once it runs out
    int action = 2;

    Reply exchange(bv::trainer::StepBatch& b) override {
        steps.push_back({b.step, b.flags, b.rewards, b.obs, b.finalObs});
        for (auto& a : b.actions) a = action;
        if (steps.size() <= script.size()) return script[steps.size() - 1];
        return Reply::Actions;
    }
};

struct AgentSetup {
    std::string name_ = "A";
    int obs_ = 0;
    std::vector<int> branches_{3};
    int period_ = 1;  // 0: no DecisionRequester
    bool between_ = true;
    int maxStep_ = 0;
    std::string behaviorType_ = "default";
    std::string model_;
    AgentSetup& name(std::string v) { name_ = std::move(v); return *this; }
    AgentSetup& obs(int v) { obs_ = v; return *this; }
    AgentSetup& branches(std::vector<int> v) { branches_ = std::move(v); return *this; }
    AgentSetup& period(int v) { period_ = v; return *this; }
    AgentSetup& between(bool v) { between_ = v; return *this; }
    AgentSetup& maxStep(int v) { maxStep_ = v; return *this; }
    AgentSetup& behaviorType(std::string v) { behaviorType_ = std::move(v); return *this; }
    AgentSetup& model(std::string v) { model_ = std::move(v); return *this; }
};

// Adds an object with a ProbeAgent, its BehaviorParameters and (period > 0) a DecisionRequester.
inline ProbeAgent* addAgent(bv::Scene& s, const AgentSetup& layout, const std::string& behavior = "Probe") {
    bv::GameObject* o = s.createObject(layout.name_);
    auto* a = o->addComponent<ProbeAgent>();
    a->maxStep = layout.maxStep_;
    a->obsCount = layout.obs_;
    auto* p = o->addComponent<bv::BehaviorParameters>();
    p->behaviorName = behavior;
    p->vectorObservationSize = layout.obs_;
    p->actionBranches = layout.branches_;
    p->behaviorType = layout.behaviorType_;
    p->model = layout.model_;
    if (layout.period_ > 0) {
        auto* r = o->addComponent<bv::DecisionRequester>();
        r->decisionPeriod = layout.period_;
        r->takeActionsBetweenDecisions = layout.between_;
    }
    return a;
}

// One physics step per frame.
inline void steps(bv::Engine& e, int n) {
    for (int i = 0; i < n; ++i) e.frame(bv::Time::kFixedDeltaTime);
}

// A fresh directory under the system's temp folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bv_agents_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

}  // namespace bvtest
