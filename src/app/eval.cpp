// --eval: plays training-scene episodes with the karts split between policies (model files or
// the scripted chaser), or level matches with the player's kart on one driver and the opponents
// on another, and reports wins, losses and undecided episodes by reason, with 95 % intervals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chaser_input.h"
#include "ai/kart_agent.h"
#include "ai/train_episodes.h"
#include "app/app.h"
#include "app/eval_stats.h"
#include "app/player_bot.h"
#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/lollipop_trigger.h"
#include "platform/agents/agent.h"
#include "platform/agents/policy.h"
#include "platform/core/engine.h"
#include "platform/core/file_read.h"
#include "platform/core/json_text.h"
#include "platform/core/loader.h"
#include "progression/standing.h"

namespace bv::app {
namespace {

constexpr const char* kEvalScene = "TrainArena";
constexpr const char* kChaser = "chaser";

struct Entry {
    std::string name;  // as given on the command line
    std::string path;  // model file; empty for the chaser
    Outcomes outcomes;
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

std::string reasonsText(const std::map<std::string, int>& by) {
    std::string out;
    for (const auto& [reason, n] : by) out += (out.empty() ? "" : ", ") + reason + " " + std::to_string(n);
    return out.empty() ? "-" : out;
}

// "wins", "losses", "undecided", their reasons, the share of decided episodes and its interval.
nlohmann::ordered_json outcomesJson(const Outcomes& oc) {
    Interval ci = oc.interval();
    return {{"wins", oc.won},
            {"losses", oc.lost},
            {"undecided", oc.undecided},
            {"wins_by", oc.wonBy},
            {"losses_by", oc.lostBy},
            {"undecided_by", oc.undecidedBy},
            {"share", oc.share()},
            {"interval", {ci.low, ci.high}}};
}

// The scene file as JSON, or null when it cannot be read (the loader then says why).
nlohmann::json readScene(const Engine& e, const std::string& name) {
    if (!isValidSceneName(name)) return nullptr;
    try {
        return nlohmann::json::parse(readRegularFile(e.assetRoot() + "/scenes/" + name + ".json", file_caps::kScene, "scene"));
    } catch (const std::exception&) {
        return nullptr;
    }
}

nlohmann::json* findObject(nlohmann::json& objects, const std::string& name) {
    if (!objects.is_array()) return nullptr;
    for (auto& o : objects) {
        if (!o.is_object()) continue;
        if (o.value("name", "") == name) return &o;
        if (o.contains("children"))
            if (auto* c = findObject(o["children"], name)) return c;
    }
    return nullptr;
}

// Every component of `type` in the scene's objects and their children (not inside templates).
void findComponents(nlohmann::json& objects, const std::string& type, std::vector<nlohmann::json*>& out) {
    if (!objects.is_array()) return;
    for (auto& o : objects) {
        if (!o.is_object()) continue;
        if (o.contains("components") && o["components"].is_array())
            for (auto& c : o["components"])
                if (c.is_object() && c.value("type", "") == type) out.push_back(&c);
        if (o.contains("children")) findComponents(o["children"], type, out);
    }
}

constexpr const char* kBot = "bot";
constexpr double kLevelMatchLimit = 300;  // game seconds of play before a match counts as undecided

// The player's kart on another driver: a model (the computer karts' set-up on the player's
// kart), the chaser, or the headless bot (the scene as it is, the bot attached when it starts).
void setPlayerDriver(nlohmann::json& player, const std::string& driver, const std::string& file) {
    if (driver == kBot) return;
    nlohmann::json& overrides = player["overrides"];
    if (!overrides.is_array()) throw SceneError(file + ": KartClassic_Player: overrides: expected an array");
    for (auto& ov : overrides)
        if (ov.is_object() && ov.value("path", "") == "" && ov.contains("add")) ov["add"] = nlohmann::json::array();
    if (driver == kChaser) {
        overrides.push_back({{"path", ""}, {"add", nlohmann::json::array({{{"type", "ChaserInput"}}})}});
        return;
    }
    player["template"] = "AgentKart";
}

// Level matches: `--models P[,O]` puts P (a model, 'chaser' or 'bot') on the player's kart and O
// (a model or 'chaser'; the level's own models when left out) on the opponents. Each match is
// played as the game plays it, at the level the scene belongs to, and restarted when it ends.
int runLevelEval(Engine& e, const Options& o, std::vector<Entry>& entries, nlohmann::json scene) {
    const std::string file = e.assetRoot() + "/scenes/" + o.scene + ".json";
    if (entries.size() > 2) {
        std::fprintf(stderr, "brunvale: --eval in a level scene takes --models PLAYER[,OPPONENTS]\n");
        return kExitBadInput;
    }
    Entry& player = entries[0];
    if (player.name == kBot) player.path.clear();
    const Entry* opponents = entries.size() > 1 ? &entries[1] : nullptr;
    if (opponents && opponents->name == kBot) {
        std::fprintf(stderr, "brunvale: --eval: 'bot' drives only the player's kart\n");
        return kExitBadInput;
    }
    setPlayerDriver(*findObject(scene["objects"], GameStatusManager::playerName), player.name, file);
    if (opponents && !opponents->path.empty()) {
        // The level manager (on the level label, wherever the scene puts it) hands the
        // opponents the model of every difficulty step.
        std::vector<nlohmann::json*> managers;
        findComponents(scene["objects"], "LevelManager", managers);
        if (managers.empty()) throw SceneError(file + ": --eval with opponents' models needs a LevelManager");
        for (nlohmann::json* lm : managers) (*lm)["levelBrains"] = std::vector<std::string>(4, opponents->path);
    }
    // The level a scene belongs to: DadeVevuvLevelN plays level N - 1.
    int level = 0;
    const std::string prefix = "DadeVevuvLevel";
    if (o.scene.rfind(prefix, 0) == 0) level = std::max(0, std::atoi(o.scene.c_str() + prefix.size()) - 1);
    progression::setLevel(e.store(), level);

    if (player.name == kBot) e.onSceneStarted([](Scene&) { PlayerBot::attachToPlayer(); });
    e.setScene(loadSceneJson(e, o.scene, scene, file));
    Scene& s = *e.scene();
    auto* status = s.findComponent<GameStatusManager>();
    auto* gm = s.findComponent<GameManager>();
    if (!status || !gm || !status->arcadeKart)
        throw SceneError(file + ": --eval in a level scene needs a GameStatusManager, a GameManager and the player's kart");
    kart::ArcadeKart& playerKart = *status->arcadeKart;
    if (!player.path.empty()) {
        auto* agent = playerKart.gameObject().getComponent<KartAgent>();
        if (!agent) throw SceneError(file + ": the player's kart has no KartAgent");
        agent->setModel(KartAgent::kBehaviorName, player.path);
    }
    if (opponents && opponents->path.empty())
        for (kart::ArcadeKart* k : gm->aiArcadeKarts)
            if (k && k != &playerKart)
                if (auto* a = k->gameObject().getComponent<KartAgent>()) driveWithChaser(*a);

    // Whether a computer kart carried the lollipop at some frame of the match: the opponents
    // play for it, or only ram and wait.
    const auto* lollipop = s.findComponent<LollipopTrigger>();
    Outcomes oc;
    int matches = 0, opponentTook = 0;
    double playStart = 0, matchSecondsSum = 0, longestMatch = 0;
    bool playing = false, tookThisMatch = false;
    while (matches < o.episodes) {
        e.frame(o.frameTime);
        KartGameState st = status->gameState;
        if (st == KartGameState::WaitPlay) {
            // The bot starts a match with its drag, as a player does; the other drivers at once.
            if (player.name != kBot) status->startPlay();
            continue;
        }
        if (st == KartGameState::Play) {
            if (!playing) playStart = e.time().time;
            playing = true;
            if (const kart::ArcadeKart* c = lollipop ? lollipop->carrier() : nullptr; c && c != &playerKart)
                tookThisMatch = true;
            if (e.time().time - playStart < kLevelMatchLimit) continue;
            oc.undecide("time");
        } else if (st == KartGameState::Won) {
            oc.win(matchEndReasonName(status->endReason));
        } else {
            oc.loss(matchEndReasonName(status->endReason));
        }
        const double seconds = playing ? e.time().time - playStart : 0;
        matchSecondsSum += seconds;
        longestMatch = std::max(longestMatch, seconds);
        opponentTook += tookThisMatch ? 1 : 0;
        ++matches;
        playing = tookThisMatch = false;
        progression::setLevel(e.store(), level);
        gm->initGame();
    }

    Interval ci = oc.interval();
    const std::string against = opponents ? opponents->name : "the level's models";
    std::printf("eval: %s (level %d), %d matches, player %s against %s, seed %llu\n", o.scene.c_str(), level, matches,
                player.name.c_str(), against.c_str(), static_cast<unsigned long long>(e.random().seed()));
    std::printf("eval: won %d (%s)  lost %d (%s)  undecided %d (%s)\n", oc.won, reasonsText(oc.wonBy).c_str(), oc.lost,
                reasonsText(oc.lostBy).c_str(), oc.undecided, reasonsText(oc.undecidedBy).c_str());
    std::printf("eval: the player won %.1f %% of decided matches [%.1f, %.1f]\n", 100.0 * oc.share(), 100.0 * ci.low,
                100.0 * ci.high);
    const double meanMatch = matches ? matchSecondsSum / matches : 0;
    std::printf("eval: an opponent took the lollipop in %d of %d matches; matches %.1f s on average, longest %.1f s\n",
                opponentTook, matches, meanMatch, longestMatch);
    if (o.json) {
        nlohmann::ordered_json j = outcomesJson(oc);
        j["scene"] = o.scene;
        j["level"] = level;
        j["matches"] = matches;
        j["player"] = player.name;
        j["opponents"] = against;
        j["opponent_took_lollipop"] = opponentTook;
        j["mean_match_seconds"] = meanMatch;
        j["longest_match_seconds"] = longestMatch;
        std::printf("%s\n", j.dump().c_str());
    }
    return kExitOk;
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
    if (!o.scene.empty()) {
        nlohmann::json scene = readScene(e, o.scene);
        if (scene.is_object() && findObject(scene["objects"], GameStatusManager::playerName))
            return runLevelEval(e, o, entries, std::move(scene));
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
        for (int extra = now - seen - 1; extra > 0; --extra)
            for (Entry& en : entries) en.outcomes.undecide("tie");
        episodes += now - seen;
        seen = now;
        bool isDecided = agents.front()->record().lastDecided;
        int winner = -1;
        const char* reason = "time";
        for (std::size_t i = 0; i < agents.size(); ++i) {
            const auto& r = agents[i]->record();
            Entry& en = entries[std::size_t(owner[i])];
            en.rewardSum += r.lastReward;
            en.rewardCount += 1;
            if (r.lastEnd == KartAgent::EpisodeRecord::End::Hold) {
                winner = int(i);
                reason = "hold";
            } else if (r.lastEnd == KartAgent::EpisodeRecord::End::Survivor && winner < 0) {
                winner = int(i);
                reason = "eliminated";
            }
        }
        if (isDecided && winner >= 0) {
            ++decided;
            for (std::size_t e2 = 0; e2 < entries.size(); ++e2) {
                if (int(e2) == owner[std::size_t(winner)])
                    entries[e2].outcomes.win(reason);
                else
                    entries[e2].outcomes.loss(reason);
            }
        } else {
            for (Entry& en : entries) en.outcomes.undecide(isDecided ? "tie" : "time");
        }
    }

    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    std::printf("eval: %s, %d episodes, %d decided, %d undecided, seed %llu\n", s.name().c_str(), episodes, decided,
                episodes - decided, static_cast<unsigned long long>(e.random().seed()));
    for (const Entry& en : entries) {
        const Outcomes& oc = en.outcomes;
        Interval ci = oc.interval();
        double mean = en.rewardCount ? en.rewardSum / double(en.rewardCount) : 0.0;
        std::printf("eval: %-40s wins %4d (%s)  losses %4d  share %5.1f %% [%.1f, %.1f]  mean reward %.3f\n",
                    en.name.c_str(), oc.won, reasonsText(oc.wonBy).c_str(), oc.lost, 100.0 * oc.share(),
                    100.0 * ci.low, 100.0 * ci.high, mean);
        nlohmann::ordered_json m = outcomesJson(oc);
        m["name"] = en.name;
        m["mean_reward"] = mean;
        models.push_back(std::move(m));
    }
    if (o.json) {
        nlohmann::ordered_json j = {{"episodes", episodes}, {"decided", decided}, {"undecided", episodes - decided},
                                    {"models", models}};
        std::printf("%s\n", j.dump().c_str());
    }
    return kExitOk;
}

}  // namespace bv::app
