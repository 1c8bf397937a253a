#pragma once
// The engine: time, the frame loop, scene management and the run-wide services.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/device.h"
#include "platform/core/input.h"
#include "platform/core/random.h"
#include "platform/core/scene.h"
#include "platform/core/store.h"

namespace bv {

// Game time and frame time. Game time is scaled by `timeScale`; 0 freezes game time, physics
// steps and game timers while frame updates go on.
struct Time {
    static constexpr float kFixedDeltaTime = 0.02f;  // seconds per physics step
    float timeScale = 1.0f;
    double time = 0.0;            // game seconds since start-up
    float deltaTime = 0.0f;       // game seconds this frame (fixedDeltaTime inside a physics step)
    float unscaledDeltaTime = 0.0f;  // real seconds this frame
    double realtimeSinceStartup = 0.0;
    float fixedDeltaTime = kFixedDeltaTime;
    int maxStepsPerFrame = 8;     // cap on physics steps caught up in one frame
    int targetFrameRate = -1;     // -1: as fast as the display allows
    std::uint64_t frameCount = 0;
    std::uint64_t physicsSteps = 0;
    bool inPhysicsStep = false;
    double accumulator = 0.0;
};

// Builds a scene's systems; physics, audio and rendering register one each.
using SystemFactory = std::function<void(Scene&)>;

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine the game code runs in (the last one constructed and not yet destroyed).
    static Engine& current();
    static bool exists();

    Time& time() { return time_; }
    const Time& time() const { return time_; }
    Random& random() { return random_; }
    Input& input() { return input_; }
    Store& store() { return store_; }
    Device& device() { return device_; }

    // Scenes -----------------------------------------------------------------
    // Folder holding scenes/ and templates/ (default: the one beside the program, assets.h).
    void setAssetRoot(std::string dir) { assetRoot_ = std::move(dir); }
    const std::string& assetRoot() const { return assetRoot_; }
    // Loads at once: the old scene is gone on return. Throws SceneError. Asked for from
    // inside a frame (a button press, a trigger), the load waits for the end of that frame,
    // so the scene is not torn down under the code that is running.
    void loadScene(const std::string& name);
    // Replaces the scene at the next frame boundary.
    void loadSceneAsync(const std::string& name);
    // Adopts a scene built in code (tests).
    void setScene(std::unique_ptr<Scene> scene);
    Scene* scene() const { return scene_.get(); }
    std::string activeSceneName() const { return scene_ ? scene_->name() : std::string(); }
    void addSystemFactory(SystemFactory f) { factories_.push_back(std::move(f)); }
    // Runs every system factory on a new scene (the loader calls it before the load pass).
    void prepareScene(Scene& s);
    // Called after a new scene has started (hooks such as the analytics summary use it).
    void onSceneStarted(std::function<void(Scene&)> f) { sceneStarted_.push_back(std::move(f)); }

    // Frame loop -----------------------------------------------------------------
    // One frame of `realDelta` seconds: pending scene load, input and interface presses,
    // physics steps, frame updates, timed calls, afterUpdate, then the scene's systems
    // (the renderer draws the frame and runs the interface pass).
    void frame(float realDelta);
    void requestQuit() { quit_ = true; }
    // Ends the run: the store is written out now, and quitRequested() turns true.
    void quit();
    // A key that quits from any scene, whatever it shows (None, the default: no such key).
    // The frame in which it goes down stops right after input, so nothing moves after the
    // store is written.
    void setQuitKey(Key k) { quitKey_ = k; }
    Key quitKey() const { return quitKey_; }
    // Pausing. While anything holds a pause, game time stands still as at time scale 0 (the
    // time scale itself is left as it is) and the input service is held (Input::setHeld): only
    // the interface takes input. Each holder holds once, however often it asks; a new scene
    // starts with no pause and at time scale 1.
    void pause(const void* holder);
    void resume(const void* holder);
    bool paused() const { return !pauseHolders_.empty(); }
    // The window was minimised or lost focus (true), or came back (false).
    void applicationPause(bool paused) {
        if (scene_) scene_->applicationPause(paused);
    }
    // The wall clock (seconds) the store's flush policy runs on, so a headless run at full
    // speed does not write the disk more often than a window would. Tests may replace it.
    void setWallClock(double (*clock)()) { wallClock_ = clock; }
    bool quitRequested() const { return quit_; }
    // Whether the frame hooks of presentation-only component types run (on by default). A run
    // that draws nothing switches it off; play is the same either way, while the poses of shown
    // parts (and so the scene's state hash) are not.
    void setPresentation(bool on) { presentation_ = on; }
    bool presentation() const { return presentation_; }

    // Hooks for the run summary printed by --json; each adds its fields.
    void addSummaryWriter(std::function<void(nlohmann::json&)> f) { summary_.push_back(std::move(f)); }
    void writeSummary(nlohmann::json& out) const;

private:
    void applyPendingLoad();

    Time time_;
    Random random_;
    Input input_;
    Store store_;
    Device device_;
    std::string assetRoot_;
    std::unique_ptr<Scene> scene_;
    bool presentation_ = true;
    std::string pendingScene_;
    std::vector<SystemFactory> factories_;
    std::vector<std::function<void(Scene&)>> sceneStarted_;
    std::vector<std::function<void(nlohmann::json&)>> summary_;
    bool quit_ = false;
    Key quitKey_ = Key::None;
    std::vector<const void*> pauseHolders_;
    bool inFrame_ = false;
    bool loadAtFrameEnd_ = false;
    double (*wallClock_)();
    Engine* previous_ = nullptr;
};

// Shorthands for game code.
inline Engine& engine() { return Engine::current(); }
inline Time& gameTime() { return Engine::current().time(); }

}  // namespace bv
