/*
 * Drives the game frame by frame and owns the scene, the clock and the run-wide services. Each
 * frame turns real time into game time, spends it in fixed physics steps and then updates the
 * scene once. Loads requested through loadScene during a frame are parked in pendingScene_ until
 * the scene's code has finished. Pause holders stop game time and hold the input, but frame
 * updates go on.
 */
#include "platform/core/engine.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/core/assets.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"

namespace bv {
namespace {
Engine* gCurrent = nullptr;
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

Engine::Engine() : assetRoot_(defaultAssetRoot()), wallClock_(&steadySeconds) {
    pauseHolders_.reserve(8);
    // Screen and focus changes arrive with the input, so a replayed run sees them in the same frame.
    input_.setSystemHandler([this](const InputScript::Event& ev) {
        if (ev.kind == InputScript::Event::ScreenEv) {
            device_.screenWidth = int(ev.pos.x);
            device_.screenHeight = int(ev.pos.y);
        } else if (ev.kind == InputScript::Event::FocusEv) {
            applicationPause(!ev.down);
        }
    });
    // Engines nest like a stack: the destructor makes the previous one current again, so they must
    // go in reverse order of construction.
    previous_ = gCurrent;
    gCurrent = this;
    registerUiTypes();
}

Engine::~Engine() {
    // The scene goes while this engine is still current, so its teardown can use engine(), and
    // before the flush, so values it stores are written too.
    scene_.reset();
    store_.flush();
    gCurrent = previous_;
}

Engine& Engine::current() { return *gCurrent; }
bool Engine::exists() { return gCurrent != nullptr; }

void Engine::prepareScene(Scene& s) {
    for (auto& f : factories_) f(s);
}

void Engine::setScene(std::unique_ptr<Scene> s) {
    // The old scene goes before the resets, so nothing its teardown does to pauses or time scale
    // carries over. Game time and the frame count run on.
    scene_.reset();
    input_.reset();
    pauseHolders_.clear();
    input_.setHeld(false);
    time_.timeScale = 1.0f;
    scene_ = std::move(s);
    if (!scene_) return;
    scene_->start();
    for (auto& f : sceneStarted_) f(*scene_);
}

void Engine::loadScene(const std::string& name) {
    if (inFrame_) {
        pendingScene_ = name;
        loadAtFrameEnd_ = true;
        return;
    }
    // Loaded before the old scene is dropped: if this throws, the old one stays in place.
    auto next = loadSceneFile(*this, name);
    setScene(std::move(next));
}

void Engine::pause(const void* holder) {
    if (std::find(pauseHolders_.begin(), pauseHolders_.end(), holder) == pauseHolders_.end())
        pauseHolders_.push_back(holder);
    input_.setHeld(true);
}

void Engine::resume(const void* holder) {
    std::erase(pauseHolders_, holder);
    // Input stays held while another holder remains.
    input_.setHeld(paused());
}

void Engine::quit() {
    store_.flush();
    quit_ = true;
}

void Engine::loadSceneAsync(const std::string& name) { pendingScene_ = name; }

void Engine::applyPendingLoad() {
    if (pendingScene_.empty()) return;
    // Emptied before loading, so a scene that fails to load is not tried again every frame.
    std::string name = std::move(pendingScene_);
    pendingScene_.clear();
    loadScene(name);
}

void Engine::frame(float realDelta) {
    applyPendingLoad();
    // Clears the flag even when an exception leaves the frame; otherwise later loads would keep
    // being put off.
    struct InFrame {
        bool& flag;
        explicit InFrame(bool& f) : flag(f) { flag = true; }
        ~InFrame() { flag = false; }
    } inFrame{inFrame_};
    Time& t = time_;
    realDelta = std::max(0.0f, realDelta);
    t.frameCount++;
    t.unscaledDeltaTime = realDelta;
    t.realtimeSinceStartup += realDelta;
    bool quitNow = false;
    if (scene_) {
        input_.beginFrame(t.frameCount, realDelta);
        quitNow = quitKey_ != Key::None && input_.rawKeyDown(quitKey_);
        if (quitNow) quit();
    }
    float scaled = 0.0f;
    if (scene_ && !quitNow) {
        applyUiActions(*scene_, input_);
        processUiPointer(*scene_, input_);
        scene_->runPendingStarts();
        // Presses and start passes of this frame may have paused the game or changed the time
        // scale: the physics steps below follow them. A long stall is not replayed in full.
        const bool stepping = !paused();
        // A one-second stall counts as a third of a second, and a negative time scale as 0. While
        // paused, `scaled` stays 0.
        if (stepping) scaled = std::min(realDelta, 1.0f / 3.0f) * std::max(0.0f, t.timeScale);
        t.accumulator += scaled;
        int steps = 0;
        // The small tolerance lets a sum that rounding left just short of 0.02 still make its
        // step. From an empty accumulator, a frame of 0.05 s makes 2 steps and leaves 0.01 for the
        // next.
        while (stepping && t.accumulator >= t.fixedDeltaTime - 1e-7 && steps < t.maxStepsPerFrame) {
            t.accumulator -= t.fixedDeltaTime;
            t.inPhysicsStep = true;
            t.deltaTime = t.fixedDeltaTime;
            scene_->physicsStep(t.fixedDeltaTime);
            t.inPhysicsStep = false;
            ++t.physicsSteps;
            ++steps;
        }
        // At the cap, a backlog of more than one step is dropped: a third of a second is due 16
        // steps, runs 8, and the other 0.17 s does not burden later frames.
        if (steps == t.maxStepsPerFrame && t.accumulator > t.fixedDeltaTime) t.accumulator = 0.0;
        // The steps left their own length in deltaTime; frame updates need the whole frame's.
        t.deltaTime = scaled;
        t.time += scaled;
        scene_->update();
        scene_->runTimers();
        scene_->afterUpdate();
        scene_->endFrame();
    }
    inFrame_ = false;  // the load below is allowed to run at once
    if (loadAtFrameEnd_) {
        loadAtFrameEnd_ = false;
        applyPendingLoad();
    }
    store_.maybeFlush(wallClock_());
}

void Engine::writeSummary(nlohmann::json& out) const {
    for (auto& f : summary_) f(out);
}

}  // namespace bv
