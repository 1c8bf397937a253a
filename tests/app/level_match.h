#pragma once
// A shipped scene run in this process, headless, on a store of its own, frame by frame, with
// the input a player would give: presses, keys, a mouse drag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "frontend/face_camera.h"
#include "match/game_status_manager.h"
#include "platform/audio/audio_components.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "platform/physics/physics.h"

namespace bvtest {

using namespace bv;
namespace fs = std::filesystem;

struct Match {
    fs::path data;
    Engine e;
    // `more`: further command-line options ("--pref", "levelnumkey=3").
    explicit Match(const std::string& scene, const std::string& lang = "en", std::vector<std::string> more = {}) {
        static int n = 0;
        data = fs::temp_directory_path() / ("bv_match_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::remove_all(data);
        std::vector<std::string> args = {"brunvale", "--headless", "--data-dir", data.string(), "--seed", "2",
                                         "--lang", lang};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        app::configureEngine(e, app::parseOptions(int(argv.size()), argv.data()));
        e.loadScene(scene);
        frames(3);
    }
    ~Match() {
        e.setScene(nullptr);
        fs::remove_all(data);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) e.frame(1.0f / 60);
    }
    GameObject* at(const std::string& path) {
        GameObject* o = e.scene()->findPath(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    bool shown(const std::string& path) {
        GameObject* o = at(path);
        return o && o->activeInHierarchy();
    }
    void press(const std::string& path) {
        e.input().uiActions().push_back({UiAction::Press, path, 0});
        frames(1);
    }
    void tap(Key k) {
        e.input().keyEvent(k, true);
        frames(1);
        e.input().keyEvent(k, false);
        frames(1);
    }
    // A mouse drag to the right, from the middle of the screen or from a point `across` of the
    // way over it, beside the windows.
    void drag(float across = 0.5f) {
        Vec2 mid{float(e.device().screenWidth) * across, float(e.device().screenHeight) / 2};
        e.input().pointerEvent(0, mid);
        frames(1);
        for (int i = 1; i <= 6; ++i) {
            e.input().pointerEvent(1, {mid.x + 10.0f * float(i), mid.y});
            frames(1);
        }
        e.input().pointerEvent(2, {mid.x + 60, mid.y});
        frames(1);
    }
    // The world without the camera, which settles in real time: every other object's pose and
    // activity, and every body's velocities.
    std::uint64_t world() {
        StateHasher h;
        e.scene()->forEachObject([&](GameObject& o) {
            // The camera, and what turns to face it (the health bars), may settle while paused.
            if (o.path().rfind("MainCamera", 0) == 0 || o.getComponentInParent<FaceCamera>()) return;
            h.str(o.path());
            h.i(o.activeInHierarchy());
            h.vec(o.position());
            h.quat(o.rotation());
            if (auto* rb = o.getComponent<RigidBody>()) {
                h.vec(rb->velocity());
                h.vec(rb->angularVelocity());
            }
        });
        return h.value();
    }
    KartGameState state() { return matchStateOf(e.scene()->findComponent<GameStatusManager>()); }
    GameObject* player() { return at("/" + GameStatusManager::playerName); }
    // Every engine loop of every kart that is playing.
    int enginesPlaying() {
        int n = 0;
        for (GameObject* k : {player(), at("/Kart1")}) {
            std::vector<AudioSource*> sources;
            k->getComponentsInChildren(sources);
            for (AudioSource* s : sources)
                if (s->loop && s->isPlaying()) ++n;
        }
        return n;
    }
};

}  // namespace bvtest
