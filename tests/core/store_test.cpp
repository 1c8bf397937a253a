#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/store.h"
#include "support/alloc_count.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path p;
    TempDir() {
        static int n = 0;
        p = fs::temp_directory_path() / ("bv_store_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(p);
    }
    ~TempDir() { fs::remove_all(p); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Store, ValuesSurviveAReopen) {
    TempDir d;
    {
        Store s;
        s.open(d.p.string());
        s.setInt("levelnumkey", 3);
        s.setFloat("volumeKey", 0.25f);
        EXPECT_TRUE(s.flush());
    }
    Store s;
    s.open(d.p.string());
    EXPECT_EQ(s.getInt("levelnumkey"), 3);
    EXPECT_FLOAT_EQ(s.getFloat("volumeKey", 1.0f), 0.25f);
    EXPECT_EQ(s.getInt("goldnumkey", 0), 0);
    EXPECT_FLOAT_EQ(s.getFloat("gamevolumeKey", 1.0f), 1.0f);
    // A key read as the other kind gives the default, never a reinterpreted value.
    EXPECT_FLOAT_EQ(s.getFloat("levelnumkey", -1.0f), -1.0f);
}

TEST(Store, ANumberReadsAsAFloatHoweverItWasStored) {
    Store s;
    s.open("");
    s.setInt("volumeKey", 0);
    s.setFloat("gamevolumeKey", 0.5f);
    s.setInt("goldnumkey", -20);
    struct Case {
        const char* key;
        float number;
    } cases[] = {{"volumeKey", 0}, {"gamevolumeKey", 0.5f}, {"goldnumkey", -20}, {"absent", 7}};
    for (const Case& c : cases) EXPECT_EQ(s.getNumber(c.key, 7), c.number) << c.key;
}

TEST(Store, AWritePerFrameDoesNotWriteTheDiskPerFrame) {
    TempDir d;
    Engine e;
    static double fakeNow = 0;
    fakeNow = 0;
    e.setWallClock([] { return fakeNow; });
    e.store().open(d.p.string());
    auto scene = std::make_unique<Scene>(e, "T");
    e.setScene(std::move(scene));
    for (int i = 0; i < 600; ++i) {  // 10 s at 60 fps
        e.store().setInt("goldnumkey", i);
        e.frame(1.0f / 60);
        fakeNow += 1.0 / 60;
    }
    EXPECT_GE(e.store().writes(), 30);
    EXPECT_LE(e.store().writes(), 45);  // at most four writes a second
    e.store().flush();
    auto j = nlohmann::json::parse(slurp(d.p / "prefs.json"));
    EXPECT_EQ(j["goldnumkey"], 599);
    EXPECT_FALSE(fs::exists(d.p / "prefs.json.tmp"));
}

TEST(Store, UnchangedValuesDoNotDirtyTheStore) {
    Store s;
    s.open("");
    s.setInt("k", 1);
    s.flush();
    s.setInt("k", 1);
    EXPECT_FALSE(s.dirty());
}

TEST(Store, CorruptFileIsKeptAsideWithOneWarning) {
    struct Capture {
        std::vector<std::string> lines;
        static void sink(bool, std::string_view l, void* u) { static_cast<Capture*>(u)->lines.emplace_back(l); }
    } cap;
    for (const char* bad : {"{\"levelnumkey\": 4", "[1, 2]", "{\"goldnumkey\": \"lots\"}", "\x01\x02garbage"}) {
        TempDir d;
        fs::create_directories(d.p);
        std::ofstream(d.p / "prefs.json") << bad;
        cap.lines.clear();
        log::setSink(&Capture::sink, &cap);
        Store s;
        s.open(d.p.string());
        log::setSink(nullptr, nullptr);
        EXPECT_EQ(cap.lines.size(), 1u) << bad;
        EXPECT_EQ(s.getInt("levelnumkey", 0), 0);
        int aside = 0;
        for (auto& f : fs::directory_iterator(d.p))
            if (f.path().filename().string().rfind("prefs.json.corrupt-", 0) == 0) {
                ++aside;
                EXPECT_EQ(slurp(f.path()), bad);
            }
        EXPECT_EQ(aside, 1) << bad;
        // The game goes on and saves from defaults.
        s.setInt("levelnumkey", 1);
        EXPECT_TRUE(s.flush());
        EXPECT_EQ(nlohmann::json::parse(slurp(d.p / "prefs.json"))["levelnumkey"], 1);
    }
}

TEST(Store, TheFileIsWhatAJsonDumpWroteBeforeAndFlushesAndNewKeysAllocateNothing) {
    using Value = Store::Value;
    const std::vector<std::vector<std::pair<std::string, Value>>> cases = {
        {},
        {{"levelnumkey", 3}},
        {{"volumeKey", 0.25f}, {"goldnumkey", -2147483647 - 1}, {"gamevolumeKey", 1.0f}, {"levelnumkey", 2147483647}},
        {{"a", 0.1f}, {"b", -0.0f}, {"c", 1e-5f}, {"d", 3.0e38f}, {"e", 1e20f}, {"f", 0}},
        {{"say \"hi\"", 1}, {"back\\slash", 2}, {"tab\there", 3}, {"\xe9\x9f\xb3\xe9\x87\x8f", 4}, {"", 5}},
    };
    for (const auto& values : cases) {
        TempDir d;
        Store s;
        s.open(d.p.string());
        nlohmann::json before = nlohmann::json::object();
        {
            bvtest::AllocationCounter count;
            for (const auto& [k, v] : values) {
                if (const int* i = std::get_if<int>(&v)) s.setInt(k, *i);
                else s.setFloat(k, std::get<float>(v));
            }
            s.setInt("zz", 1);
            s.deleteKey("zz");
            EXPECT_TRUE(s.flush());
            EXPECT_EQ(count.count(), 0) << "keys of up to 15 characters, few enough";
        }
        // What the store wrote before: a json object of the same values, dump(2) and a line end.
        for (const auto& [k, v] : values) {
            if (const int* i = std::get_if<int>(&v)) before[k] = *i;
            else before[k] = double(std::get<float>(v));
        }
        EXPECT_EQ(slurp(d.p / "prefs.json"), before.dump(2) + "\n");
        Store again;
        again.open(d.p.string());
        for (const auto& [k, v] : values) {
            if (const int* i = std::get_if<int>(&v)) EXPECT_EQ(again.getInt(k, 7), *i) << k;
            else EXPECT_EQ(again.getFloat(k, 7), std::get<float>(v)) << k;
        }
        EXPECT_FALSE(again.hasKey("zz"));
    }
}

}  // namespace
