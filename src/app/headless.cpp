/*
 * Runs the game without a window, frame by frame at a fixed step, and reports the outcome as text
 * or as one JSON object. A runner shared by two engine callbacks follows the matches: a scene
 * start refreshes its pointers into the scene, and after each frame it compares the match state
 * with the last one seen and records results. With a match count it also starts the next match
 * after a pause on the result. The callbacks are registered before the first scene loads, or that
 * scene's start could go unnoticed.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/player_bot.h"
#include "frontend/menus.h"
#include "lang/multi_lang.h"
#include "platform/audio/audio_scene.h"
#include "kart/arcade_kart.h"
#include "match/game_manager.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "progression/standing.h"

namespace bv::app {
namespace {
// Pads to 16 digits, so 255 becomes 00000000000000ff; equal hashes then have equal text, which the
// comparison with a recorded hash relies on.
std::string hex(std::uint64_t h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

constexpr double kResultPause = 1.0;      // game seconds the result screen shows before moving on
constexpr double kMatchTimeLimit = 600.0;  // seconds of a --matches run per match, without --seconds

struct MatchRecord {
    std::string result, reason, scene;
    int levelBefore = 0;
    int goldPaid = 0;
    double simSeconds = 0;
};

// Follows the matches of a run: notices results, and with --matches moves on to the next
// match as the result screen's buttons would.
class MatchRunner {
public:
    // Keeps references to both, so the engine and the options have to outlive the runner.
    MatchRunner(Engine& e, const Options& o) : e_(e), o_(o) {}

    // The cached pointers belong to the previous scene until this runs. Setting lastState_ to -1
    // makes the next afterFrame() treat the current state as new, even when it equals the last one
    // of the scene before, and clearing pending_ drops a move still due there.
    void sceneStarted(Scene& sc) {
        status_ = sc.findComponent<GameStatusManager>();
        gameManager_ = sc.findComponent<GameManager>();
        if (o_.player == "bot") PlayerBot::attachToPlayer();
        lastState_ = -1;
        pending_ = false;
    }

    // Acts on changes of state only, so a result screen that stays up for 60 frames yields one
    // record. A state entered and left within a single frame is not seen.
    void afterFrame() {
        GameStatusManager* s = status_;
        if (!s || s->ifTrain) return;
        int st = int(s->gameState);
        if (st != lastState_) {
            if (s->gameState == KartGameState::WaitPlay) {
                // The baseline for record(): gold of 120 here and 150 at the result is reported as
                // 30 paid.
                levelAtStart_ = progression::level(e_.store());
                goldAtStart_ = gold();
            }
            if (s->gameState == KartGameState::Play) playStart_ = e_.time().time;
            if (s->gameState == KartGameState::Won || s->gameState == KartGameState::Lost) record(*s);
            lastState_ = st;
        }
        if (pending_ && e_.time().time >= continueAt_) {
            pending_ = false;
            if (done()) return;
            moveOn(*s);
        }
    }

    bool done() const { return o_.matches > 0 && int(matches_.size()) >= o_.matches; }

    void summary(nlohmann::json& j) const {
        const GameStatusManager* s = status_;
        j["state"] = s ? kartGameStateName(s->gameState) : "none";
        j["level"] = progression::level(e_.store());
        j["gold"] = gold();
        nlohmann::json karts = nlohmann::json::array();
        if (Scene* sc = e_.scene()) {
            for (kart::ArcadeKart* k : sc->findComponents<kart::ArcadeKart>(true)) {
                GameObject& o = k->gameObject();
                Vec3 p = o.position();
                auto* w = o.getComponentInChildren<KartCollisionWeapon>(true);
                karts.push_back({{"name", o.name()},
                                 {"active", o.activeInHierarchy()},
                                 {"dead", k->isDeath},
                                 {"carrier", lollipopOf(*k) != nullptr},
                                 {"pos", {p.x, p.y, p.z}},
                                 {"hold", w ? w->getFlagTime : 0.0f}});
            }
        }
        j["karts"] = karts;
        // What the player would see and hear: time, windows, language and the mix.
        j["time_scale"] = e_.time().timeScale;
        j["paused"] = e_.paused();
        j["panels"] = e_.scene() ? openPanels(*e_.scene()) : std::vector<std::string>{};
        j["language"] = GameLanguageManager::getLanguageStr();
        j["mixer_db"] = mixerLevels();
        nlohmann::json ms = nlohmann::json::array();
        for (auto& m : matches_)
            ms.push_back({{"result", m.result},
                          {"reason", m.reason},
                          {"level_before", m.levelBefore},
                          {"gold_paid", m.goldPaid},
                          {"sim_seconds", m.simSeconds},
                          {"scene", m.scene}});
        j["matches"] = ms;
    }

private:
    int gold() const { return progression::gold(e_.store()); }

    // Every mixer group's level with its parents', in dB (audio::kSilentDb for silence), by
    // its path ("Master/Music"); null without audio.
    nlohmann::json mixerLevels() const {
        AudioScene* audio = e_.scene() ? AudioScene::of(*e_.scene()) : nullptr;
        if (!audio) return nullptr;
        const audio::Mixer& m = audio->system().mixer();
        nlohmann::json out = nlohmann::json::object();
        for (audio::GroupId g = 0; g < m.groupCount(); ++g) {
            // Starts from the group itself and puts each parent in front, until a group has no
            // parent.
            std::string path = m.groupName(g);
            for (audio::GroupId p = m.groupParent(g); p != audio::kNoGroup; p = m.groupParent(p))
                path = m.groupName(p) + "/" + path;
            float gain = m.groupGain(g);
            // Gain to decibels: 1 gives 0 dB and 0.1 gives -20 dB. Zero is handled apart because
            // it has no finite logarithm, and very small gains stop at kSilentDb.
            out[path] = gain > 0 ? std::max(audio::kSilentDb, 20.0f * std::log10(gain)) : audio::kSilentDb;
        }
        return out;
    }

    void record(GameStatusManager& s) {
        MatchRecord m;
        bool won = s.gameState == KartGameState::Won;
        m.result = won ? "Won" : "Lost";
        m.reason = matchEndReasonName(s.endReason);
        if (m.reason.empty()) m.reason = "other";
        m.scene = e_.activeSceneName();
        m.levelBefore = levelAtStart_;
        m.goldPaid = gold() - goldAtStart_;
        // Counted on the game clock from the start of Play, so the time spent in WaitPlay is left
        // out.
        m.simSeconds = e_.time().time - playStart_;
        matches_.push_back(std::move(m));
        if (o_.matches > 0) {
            pending_ = true;
            continueAt_ = e_.time().time + kResultPause;
        }
    }

    // Presses what the player would: next level after a win, restart after a loss.
    void moveOn(GameStatusManager& s) {
        bool won = s.gameState == KartGameState::Won;
        GameObject* target = won ? s.resultPanels.NextLevel : s.resultPanels.Restart;
        // A missing target, a target without a Button and a click that returns false all fall
        // through to initGame().
        Button* b = target ? target->getComponent<Button>() : nullptr;
        if (b && b->click()) return;
        // A scene without the buttons: do what they would do.
        if (gameManager_) gameManager_->initGame();
    }

    Engine& e_;
    const Options& o_;
    std::vector<MatchRecord> matches_;
    GameStatusManager* status_ = nullptr;  // of the current scene, found when it starts
    GameManager* gameManager_ = nullptr;
    int lastState_ = -1;
    int levelAtStart_ = 0;
    int goldAtStart_ = 0;
    double playStart_ = 0;
    bool pending_ = false;
    double continueAt_ = 0;
};

}  // namespace

int runHeadless(Engine& e, const Options& o) {
    std::string sceneName = o.scene.empty() ? kFirstScene : o.scene;
    // Both callbacks hold a share, so the runner lives as long as the engine keeps either of them.
    auto runner = std::make_shared<MatchRunner>(e, o);
    e.onSceneStarted([runner](Scene& sc) { runner->sceneStarted(sc); });
    e.addSummaryWriter([runner](nlohmann::json& j) { runner->summary(j); });
    registerTypes<PlayerBot>();
    auto wallStart = std::chrono::steady_clock::now();
    e.loadScene(sceneName);
    // With --matches the run ends when the matches are played, or at --seconds; without
    // --seconds a run that stalls (a lollipop gone with its carrier and nobody dying) still ends
    // after kMatchTimeLimit seconds per match.
    double limitSeconds =
        o.seconds.value_or(o.matches > 0 ? kMatchTimeLimit * o.matches : (o.frames ? 1e18 : 10.0));
    // With --frames alone the time limit is 1e18 seconds, so the frame count decides; three
    // matches without --seconds get 1800 s, and with none of the three options the run gets 10 s.
    std::uint64_t limitFrames = o.frames.value_or(UINT64_MAX);
    std::uint64_t frames = 0;
    double simSeconds = 0;
    // A limit of 0 runs no frame at all. The 1e-9 makes a sum that falls short of the limit only
    // by rounding count as having reached it, which saves an extra frame.
    while (frames < limitFrames && simSeconds < limitSeconds - 1e-9 && !e.quitRequested()) {
        e.frame(o.frameTime);
        ++frames;
        simSeconds += o.frameTime;
        runner->afterFrame();
        // Ends at once with the last result, without waiting out kResultPause.
        if (runner->done()) break;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    e.store().flush();
    if (o.json) {
        nlohmann::json j;
        j["scene"] = e.activeSceneName();
        j["frames"] = frames;
        j["physics_steps"] = e.time().physicsSteps;
        j["sim_seconds"] = simSeconds;
        j["game_seconds"] = e.time().time;
        j["wall_seconds"] = wall;
        j["seed"] = e.random().seed();
        j["state_hash"] = e.scene() ? hex(e.scene()->stateHash()) : hex(0);
        j["objects"] = e.scene() ? e.scene()->objectCount() : 0;
        if (!o.recordedStateHash.empty()) j["recorded_state_hash"] = o.recordedStateHash;
        // Lets the registered writers add their parts, MatchRunner::summary() among them.
        e.writeSummary(j);
        std::cout << j.dump() << std::endl;
    } else {
        std::printf("%s: %" PRIu64 " frames, %.2f s of play in %.3f s\n", e.activeSceneName().c_str(), frames,
                    simSeconds, wall);
        if (!o.recordedStateHash.empty()) {
            // Compared as text, so the recorded hash has to be 16 lowercase digits with its
            // leading zeros, as hex() writes it.
            bool same = e.scene() && hex(e.scene()->stateHash()) == o.recordedStateHash;
            std::printf("the recording's end state: %s\n", same ? "reached" : "not reached");
        }
    }
    return kExitOk;
}

}  // namespace bv::app
