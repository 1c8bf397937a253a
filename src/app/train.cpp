// --train: serves a training scene to the outside trainer (docs/trainer-protocol.md).
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/app.h"
#include "platform/agents/agent_system.h"
#include "platform/agents/trainer_socket.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace bv::app {
namespace {

// Game time runs `scale` times faster than the fixed frame time; every physics step the scaled
// frame holds must run, so the catch-up cap grows with the scale.
void applyTrainingTime(Engine& e, const Options& o) {
    Time& t = e.time();
    t.timeScale = o.trainTimeScale;
    // At a frame time of 1/60 s, scale 20 and a fixed step of 0.02 s this is about 16.7, so the
    // cap becomes 17 + 2 = 19. At scale 1 it is below one and the floor of 8 holds.
    double stepsPerFrame = double(o.frameTime) * double(o.trainTimeScale) / double(t.fixedDeltaTime);
    t.maxStepsPerFrame = std::max(8, int(std::ceil(stepsPerFrame)) + 2);
}

// Joins the current scene's agents to the client and returns their layout, which the caller gives
// to the handshake or, after a reload, to the comparison with the first one.
trainer::BehaviorLayout attach(Engine& e, trainer::TrainerClient& client) {
    Scene* s = e.scene();
    if (!s) throw SceneError("no scene is loaded");
    return AgentSystem::of(*s).attachTrainer(client);
}

}  // namespace

// Connects first, then loads the scene, attaches its agents and shakes hands; after that each pass
// of the loop runs one frame. The exit code separates bad input, trouble with the trainer and
// other failures.
int runTrain(Engine& e, const Options& o) {
    if (o.connect.empty()) {
        std::fprintf(stderr, "brunvale: --train needs --connect HOST:PORT (the trainer's address)\n");
        return kExitBadInput;
    }
    if (o.scene.empty()) {
        std::fprintf(stderr, "brunvale: --train needs --scene NAME (a training scene)\n");
        return kExitBadInput;
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(o.trainTimeScale > 0)) {
        std::fprintf(stderr, "brunvale: --time-scale must be above 0 for training\n");
        return kExitBadInput;
    }
    if (!(o.trainerTimeout > 0)) {
        std::fprintf(stderr, "brunvale: --trainer-timeout must be above 0 seconds\n");
        return kExitBadInput;
    }
    trainer::Endpoint where;
    // Declared outside the first try block because the handlers of the second one still need the
    // client to tell the trainer what went wrong.
    std::unique_ptr<trainer::TrainerClient> client;
    try {
        where = trainer::parseEndpoint(o.connect);
        client = std::make_unique<trainer::TrainerClient>(
            trainer::FrameSocket::connect(where, o.trainerTimeout, o.allowRemote));
    } catch (const std::invalid_argument& ex) {
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitBadInput;
    } catch (const trainer::TrainerError& ex) {
        std::fprintf(stderr, "brunvale: trainer: %s\n", ex.what());
        return kExitTrainer;
    }

    try {
        e.loadScene(o.scene);
        // Follows every load of the scene, here and after a reset, so the scale and the step cap
        // are in force before the next frame.
        applyTrainingTime(e, o);
        client->handshake(attach(e, *client));
        log::info("train: connected to " + o.connect + ", behaviour '" + client->layout().name + "', " +
                  std::to_string(client->layout().agentCount) + " agents");

        std::uint64_t frames = 0;
        double simSeconds = 0;
        const std::uint64_t frameLimit = o.frames.value_or(UINT64_MAX);
        // Far beyond any sum the loop can reach, so without --seconds this limit never ends the
        // run.
        const double secondsLimit = o.seconds.value_or(1e300);
        for (;;) {
            e.frame(o.frameTime);
            ++frames;
            // The engine is given the unscaled frame time and applies the scale itself, so game
            // time is multiplied out here. Sixty frames of 1/60 s at scale 20 count as 20 s, and
            // --seconds limits that figure.
            simSeconds += double(o.frameTime) * double(o.trainTimeScale);
            // Looked up again after each frame, since the frame may have replaced the scene and
            // its agent system with it.
            AgentSystem* agents = e.scene() ? AgentSystem::find(*e.scene()) : nullptr;
            // The trainer asked for the end itself, so no close is sent back.
            if (agents && agents->closeRequested()) break;
            if (agents && agents->resetRequested()) {
                e.loadScene(o.scene);
                applyTrainingTime(e, o);
                // A reloaded scene has new agents that need attaching, but the trainer already
                // knows the layout from the handshake, so it is only compared. The continue
                // matters: agents still points into the scene that was replaced.
                client->checkSameBehavior(attach(e, *client));
                continue;
            }
            // Summing rounds: ten additions of 0.1 give 0.9999999999999999. The small tolerance
            // keeps that from costing an extra frame.
            if (e.quitRequested() || frames >= frameLimit || simSeconds >= secondsLimit - 1e-9) {
                client->sendClose();
                break;
            }
            // A scene change made by the game itself (a level loading the next one) leaves the
            // trainer without agents: the run cannot go on.
            if (!agents || !agents->trainerAttached())
                throw trainer::TrainerError("the scene changed to '" + e.activeSceneName() +
                                            "' during training; a training scene must stay loaded");
        }
        e.store().flush();
        std::printf("train: %s: %llu exchanges with the trainer, %.1f s of game time\n", o.scene.c_str(),
                    static_cast<unsigned long long>(client->exchanges()), simSeconds);
        return kExitOk;
    } catch (const trainer::TrainerError& ex) {
        client->sendError(ex.what());
        std::fprintf(stderr, "brunvale: trainer: %s\n", ex.what());
        return kExitTrainer;
    } catch (const SceneError& ex) {
        client->sendError(ex.what());
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitBadInput;
    } catch (const std::exception& ex) {
        // This general handler stands last, so the two kinds with their own exit codes are matched
        // before it.
        client->sendError(ex.what());
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitFailure;
    }
}

}  // namespace bv::app
