// A ram between two karts is heard: the match's ram weapon plays its hit sound through the
// one-shot sound service and the real output device. OpenAL Soft picks its driver once per
// process and the other tests use the null one, so the match runs in a child copy of this
// binary with the wave-file driver, and this test reads what it wrote.

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/wave_child.h"
#include "audio_test_world.h"
#include "match_test_world.h"


namespace {

using namespace audiotest;

constexpr const char* kChildVar = "BV_RAM_WAVE_CHILD";
constexpr const char* kChildTest = "AudioRamWaveChild.RamsOnce";
constexpr float kQuietLead = 0.6f;  // seconds of silence the child keeps before the ram
// The karts' engines play from the load until the child switches them off a moment later; the
// device may mix that moment into its first block, so silence is checked from here on.
constexpr float kSettle = 0.2f;

// Per output frame, the largest |sample| over the channels (32-bit float or 16-bit PCM).
bool readLevels(const std::string& path, int& rate, std::vector<float>& level, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t p) { return unsigned(b[p] | b[p + 1] << 8); };
    auto u32 = [&](std::size_t p) { return std::uint32_t(u16(p) | u16(p + 2) << 16); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) {
        error = "not a RIFF file";
        return false;
    }
    unsigned tag = 0, bits = 0, channels = 0;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const std::uint32_t len = u32(pos + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
            tag = u16(body);
            channels = u16(body + 2);
            rate = int(u32(body + 4));
            bits = u16(body + 14);
            if (tag == 0xFFFE) tag = u16(body + 24);
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            const std::size_t width = bits / 8;
            if (channels == 0 || !((tag == 3 && bits == 32) || (tag == 1 && bits == 16))) {
                error = "unexpected output format";
                return false;
            }
            const std::size_t frames = std::min<std::size_t>(len, b.size() - body) / (width * channels);
            level.assign(frames, 0.0f);
            for (std::size_t f = 0; f < frames; ++f)
                for (unsigned c = 0; c < channels; ++c) {
                    const std::size_t at = body + (f * channels + c) * width;
                    float v;
                    if (tag == 3) {
                        std::uint32_t raw = u32(at);
                        std::memcpy(&v, &raw, 4);
                    } else {
                        v = static_cast<std::int16_t>(u16(at)) / 32768.0f;
                    }
                    level[f] = std::max(level[f], std::fabs(v));
                }
            return true;
        }
        pos = body + len + (len & 1u);
    }
    error = "no data chunk";
    return false;
}

TEST(AudioRamWave, ARamBetweenTwoKartsIsHeard) {
    const std::string dir = testing::TempDir();
    const std::string conf = dir + "/bv_ram_alsoft.conf";
    const std::string wav = dir + "/bv_ram_out.wav";
    std::remove(wav.c_str());
    ASSERT_EQ(bvtest::runOnWaveDevice(kChildTest, conf, wav, kChildVar, "1"), 0)
        << "the match child failed, see its output above";

    int rate = 0;
    std::vector<float> level;
    std::string error;
    ASSERT_TRUE(readLevels(wav, rate, level, error)) << wav << ": " << error;
    ASSERT_GT(rate, 0);
    const std::size_t settle = std::size_t(rate * kSettle);
    const std::size_t lead = std::size_t(rate * kQuietLead * 0.66f);
    ASSERT_GT(level.size(), lead);
    const float before =
        *std::max_element(level.begin() + std::ptrdiff_t(settle), level.begin() + std::ptrdiff_t(lead));
    const float after = *std::max_element(level.begin() + std::ptrdiff_t(lead), level.end());
    EXPECT_LT(before, 1e-3f) << "sound before the ram";
    EXPECT_GT(after, 0.05f) << "the ram was not heard";
}

// The child half of the test above; does nothing in a normal run.
TEST(AudioRamWaveChild, RamsOnce) {
    if (!std::getenv(kChildVar)) GTEST_SKIP() << "runs only inside AudioRamWave.ARamBetweenTwoKartsIsHeard";
    using namespace matchtest;
    AudioWorld w(registered(matchObjects(true, 1, json::array({audioManager()}))), /*useDevice=*/true);
    ASSERT_TRUE(w.audio().hasDevice());
    // Only the ram is to be heard: the engines stay off.
    for (auto* engine : w.scene().findComponents<bv::kart::ArcadeEngineAudio>()) engine->gameObject().setActive(false);
    auto weaponOf = [&](const std::string& kart) {
        return w.object(kart)->getComponentInChildren<KartCollisionWeapon>(true);
    };
    weaponOf(kPlayer)->BounceSound = "ram_hit";

    auto frame = [&] {
        w.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    for (float t = 0; t < kQuietLead; t += kDt) frame();

    bv::GameObject* col = w.object("Kart1")->child("KartCollider");
    bv::Contact c;
    c.object = col;
    c.collider = col->getComponent<bv::Collider>();
    c.rigidBody = w.object("Kart1")->getComponent<ArcadeKart>()->Rigidbody;
    weaponOf(kPlayer)->onTriggerEnter(c);
    ASSERT_NE(w.object("SFX_ram_hit"), nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.object("SFX_ram_hit") && std::chrono::steady_clock::now() < giveUp) frame();
    EXPECT_EQ(w.object("SFX_ram_hit"), nullptr) << "the hit sound never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
