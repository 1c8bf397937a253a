#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/core/engine.h"

namespace bv::app {
namespace {
std::string hex(std::uint64_t h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

}  // namespace

int runHeadless(Engine& e, const Options& o) {
    std::string sceneName = o.scene.empty() ? kFirstScene : o.scene;
    auto wallStart = std::chrono::steady_clock::now();
    e.loadScene(sceneName);
    double limitSeconds = o.seconds.value_or(o.frames ? 1e18 : 10.0);
    std::uint64_t limitFrames = o.frames.value_or(UINT64_MAX);
    std::uint64_t frames = 0;
    double simSeconds = 0;
    while (frames < limitFrames && simSeconds < limitSeconds - 1e-9 && !e.quitRequested()) {
        e.frame(o.frameTime);
        ++frames;
        simSeconds += o.frameTime;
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
        e.writeSummary(j);
        std::cout << j.dump() << std::endl;
    } else {
        std::printf("%s: %" PRIu64 " frames, %.2f s of play in %.3f s\n", e.activeSceneName().c_str(), frames,
                    simSeconds, wall);
    }
    return kExitOk;
}


}  // namespace bv::app
