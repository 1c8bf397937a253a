// The reference Python client (tools/trainer/brunvale_env.py) against the game's side of the
// protocol: the script listens and trains with random actions, this test runs the scene.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "platform/agents/trainer_socket.h"

using namespace bv;
using namespace bvtest;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Called for the first run and again after a reset, so both start from the same state. The
// different obsBase values, 0 and 10, let the final check tell the two agents' observations apart.
void buildScene(Engine& e) {
    auto s = std::make_unique<Scene>(e, "PyTrain");
    for (int i = 0; i < 2; ++i) {
        std::string name = "K";
        name += char('0' + i);
        ProbeAgent* a = addAgent(*s, AgentSetup().name(name).obs(2).maxStep(7));
        a->obsBase = float(10 * i);
        a->setReward(0.5f);
    }
    e.setScene(std::move(s));
}

TEST(ProtocolPythonClient, TrainsAgainstTheScene) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    std::string cmd = std::string(kPython) + " " BRUNVALE_SOURCE_DIR
                      "/tools/trainer/brunvale_env.py --serve --behavior Probe --steps 30 --resets 1";
    FILE* py = ::popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    char line[4096];
    // The script's first output line is its port, so this read also waits until the script has got
    // that far. The JSON report follows on the same pipe.
    ASSERT_NE(std::fgets(line, sizeof line, py), nullptr);
    // Text that is not a number gives 0, which the next check refuses.
    const int port = std::atoi(line);
    ASSERT_GT(port, 0);

    Engine e;
    auto client = std::make_unique<trainer::TrainerClient>(
        trainer::FrameSocket::connect({"127.0.0.1", std::uint16_t(port)}, 30.0));
    buildScene(e);
    // The argument is evaluated first: attachTrainer joins the scene to the client and returns the
    // layout that the handshake announces.
    client->handshake(AgentSystem::of(*e.scene()).attachTrainer(*client));
    int resets = 0;
    // The bound ends the test if the trainer never asks to close.
    for (int frame = 0; frame < 10000; ++frame) {
        e.frame(Time::kFixedDeltaTime);
        // Looked up anew in each frame because buildScene replaces the scene, and with it the
        // system.
        AgentSystem* sys = AgentSystem::find(*e.scene());
        if (sys->closeRequested()) break;
        if (sys->resetRequested()) {
            ++resets;
            buildScene(e);
            // The connection outlives the scene, so there is no second handshake; the new scene's
            // layout is only compared with the agreed one.
            client->checkSameBehavior(AgentSystem::of(*e.scene()).attachTrainer(*client));
        }
    }
    EXPECT_TRUE(AgentSystem::find(*e.scene())->closeRequested());
    EXPECT_EQ(resets, 1);

    // The pipe is read to its end before pclose, which waits for the script; a script blocked on a
    // full pipe would never exit.
    std::string out;
    while (std::fgets(line, sizeof line, py)) out += line;
    EXPECT_EQ(::pclose(py), 0) << out;
    nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["behavior"], "Probe");
    EXPECT_EQ(j["agents"], 2);
    EXPECT_EQ(j["observation_size"], 2);
    // 30 steps with two agents deciding in each.
    EXPECT_EQ(j["decisions"], 60);
    // 15 steps after the reset with a 7-step limit: two interrupted ends per agent.
    EXPECT_EQ(j["episodes_done"], 4 + 4);
    EXPECT_EQ(j["last_obs"], nlohmann::json::parse("[[0, 1], [10, 11]]"));
    for (Agent* a : AgentSystem::find(*e.scene())->agents()) {
        // The cast holds because buildScene adds only ProbeAgents. These are the agents of the
        // last scene, so actions from before the reset are not checked here.
        for (float v : static_cast<ProbeAgent*>(a)->received) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 2);
        }
    }
}

}  // namespace
