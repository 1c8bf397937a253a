// --eval: plays training-scene episodes with the karts split between policies (model files or
// the scripted chaser) and reports each one's share of the decided episodes and its mean reward.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chaser_input.h"
#include "ai/kart_agent.h"
#include "ai/train_episodes.h"
#include "app/app.h"
#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "platform/agents/agent.h"
#include "platform/agents/policy.h"
#include "platform/core/engine.h"
#include "platform/core/json_text.h"
#include "platform/core/loader.h"

namespace bv::app {
namespace {

constexpr const char* kEvalScene = "TrainArena";
constexpr const char* kChaser = "chaser";

struct Entry {
    std::string name;  // as given on the command line
    std::string path;  // model file; empty for the chaser
    int wins = 0;
    double rewardSum = 0;
    int rewardCount = 0;
};

std::vector<Entry> parseModels(const std::string& list) {
    std::vector<Entry> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (item.empty()) throw std::runtime_error("--models: an empty entry in '" + json_text::clip(list) + "'");
        Entry e;
        e.name = item;
        if (item != kChaser) {
            std::error_code ec;
            // A file that exists as given (from the working folder) wins over the asset folder.
            e.path = std::filesystem::is_regular_file(item, ec) ? std::filesystem::absolute(item).string() : item;
        }
        out.push_back(std::move(e));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Hands a kart to the scripted chaser (with its default settings, as the level scenes use it):
// the chaser becomes the kart's only input source; the agent keeps running on its heuristic so
// its rewards are still counted.
void driveWithChaser(KartAgent& agent) {
    GameObject& o = agent.gameObject();
    auto* k = o.getComponent<kart::ArcadeKart>();
    if (!k) throw SceneError(o.path() + ": the chaser needs an ArcadeKart on the agent's object");
    auto* chaser = o.getComponent<ai::ChaserInput>();
    if (!chaser) chaser = o.addComponent<ai::ChaserInput>();
    k->m_Inputs.assign(1, chaser);
    if (auto* p = agent.behaviorParameters()) p->behaviorType = "heuristicOnly";
}

// Game time runs `scale` times the frame time, every physics step of a frame included.
void applyEvalTime(Engine& e, const Options& o) {
    Time& t = e.time();
    t.timeScale = o.trainTimeScale;
    double stepsPerFrame = double(o.frameTime) * double(o.trainTimeScale) / double(t.fixedDeltaTime);
    t.maxStepsPerFrame = std::max(8, int(std::ceil(stepsPerFrame)) + 2);
}

}  // namespace

int runEval(Engine& e, const Options& o) {
    std::vector<Entry> entries;
    try {
        entries = parseModels(o.models);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitBadInput;
    }
    if (o.models.empty() || entries.empty()) {
        std::fprintf(stderr, "brunvale: --eval needs --models A.onnx,B.onnx (or 'chaser')\n");
        return kExitBadInput;
    }
    if (o.episodes <= 0) {
        std::fprintf(stderr, "brunvale: --eval needs --episodes N (N > 0)\n");
        return kExitBadInput;
    }
    e.loadScene(o.scene.empty() ? kEvalScene : o.scene);
    applyEvalTime(e, o);
    Scene& s = *e.scene();
    GameManager* gm = s.findComponent<GameManager>();
    auto* limit = s.findComponent<TrainEpisodeLimit>(true);
    if (!gm || !limit)
        throw SceneError(s.name() + ": --eval needs a training scene (a GameManager and a TrainEpisodeLimit)");

    // Karts in roster order, dealt round-robin to the entries.
    std::vector<KartAgent*> agents;
    std::vector<int> owner;
    for (kart::ArcadeKart* k : gm->aiArcadeKarts) {
        auto* a = k ? k->gameObject().getComponent<KartAgent>() : nullptr;
        if (!a) continue;
        owner.push_back(int(agents.size() % entries.size()));
        agents.push_back(a);
    }
    if (agents.size() < entries.size())
        throw SceneError(s.name() + ": " + std::to_string(agents.size()) + " agent karts cannot be split between " +
                         std::to_string(entries.size()) + " models");
    for (std::size_t i = 0; i < agents.size(); ++i) {
        Entry& en = entries[std::size_t(owner[i])];
        if (en.path.empty())
            driveWithChaser(*agents[i]);
        else
            agents[i]->setModel(KartAgent::kBehaviorName, en.path);  // ModelSceneError: exit 2
    }

    int episodes = 0, decided = 0;
    int seen = agents.front()->record().episodes;
    // Guard against a scene that never ends an episode.
    const double maxGameSeconds = double(o.episodes) * (double(limit->maxEpisodeSeconds > 0 ? limit->maxEpisodeSeconds : 600) + 30);
    const double start = e.time().time;
    while (episodes < o.episodes) {
        e.frame(o.frameTime);
        if (e.time().time - start > maxGameSeconds) {
            std::fprintf(stderr, "brunvale: eval: the episodes do not end (%d of %d after %.0f game seconds)\n",
                         episodes, o.episodes, e.time().time - start);
            return kExitFailure;
        }
        const int now = agents.front()->record().episodes;
        if (now == seen) continue;
        // Several ends in one frame cannot be told apart: the last is scored, the others count
        // as undecided.
        episodes += now - seen;
        seen = now;
        bool isDecided = agents.front()->record().lastDecided;
        int winner = -1;
        for (std::size_t i = 0; i < agents.size(); ++i) {
            const auto& r = agents[i]->record();
            Entry& en = entries[std::size_t(owner[i])];
            en.rewardSum += r.lastReward;
            en.rewardCount += 1;
            if (r.lastEnd == KartAgent::EpisodeRecord::End::Hold) winner = int(i);
            else if (r.lastEnd == KartAgent::EpisodeRecord::End::Survivor && winner < 0) winner = int(i);
        }
        if (isDecided && winner >= 0) {
            ++decided;
            entries[std::size_t(owner[std::size_t(winner)])].wins += 1;
        }
    }

    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    std::printf("eval: %s, %d episodes, %d decided, seed %llu\n", s.name().c_str(), episodes, decided,
                static_cast<unsigned long long>(e.random().seed()));
    for (const Entry& en : entries) {
        double share = decided ? double(en.wins) / double(decided) : 0.0;
        double mean = en.rewardCount ? en.rewardSum / double(en.rewardCount) : 0.0;
        std::printf("eval: %-40s wins %4d  share %5.1f %%  mean reward %.3f\n", en.name.c_str(), en.wins,
                    100.0 * share, mean);
        models.push_back({{"name", en.name}, {"wins", en.wins}, {"share", share}, {"mean_reward", mean}});
    }
    if (o.json) {
        nlohmann::ordered_json j = {{"episodes", episodes}, {"decided", decided}, {"models", models}};
        std::printf("%s\n", j.dump().c_str());
    }
    return kExitOk;
}

}  // namespace bv::app
