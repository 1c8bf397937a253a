/*
 * Checks a key and value store that keeps its data in prefs.json inside a folder, or only in
 * memory when opened with an empty path. The tests plant files, open a Store, and compare what it
 * reads, what it logs and which files it leaves. A folder belongs to one open store at a time, so
 * a test must close one store before the next can open the same folder. Rules must be set before
 * open, because that is where loaded values are repaired.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/store.h"
#include "support/alloc_count.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// Picks a folder path of its own from the process id and a counter, and clears what an earlier run
// may have left there. It does not create the folder: Store::open does that, and tests that plant
// a file first create it themselves.
struct TempDir {
    fs::path p;
    TempDir() {
        static int n = 0;
        p = fs::temp_directory_path() / ("bv_store_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(p);
    }
    ~TempDir() { fs::remove_all(p); }
};

// Collects log lines while it lives. The log keeps a pointer to this object, so it must not be
// copied or moved. The destructor clears the sink and does not restore an earlier one, so two must
// not overlap.
struct Capture {
    std::vector<std::string> lines;
    static void sink(bool, std::string_view l, void* u) { static_cast<Capture*>(u)->lines.emplace_back(l); }
    Capture() { log::setSink(&Capture::sink, this); }
    ~Capture() { log::setSink(nullptr, nullptr); }
};

// The files of `dir` whose names start with `prefix`.
std::vector<fs::path> filesStarting(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (auto& f : fs::directory_iterator(dir))
        if (f.path().filename().string().rfind(prefix, 0) == 0) out.push_back(f.path());
    // A directory is listed in no fixed order, so the names are sorted for a stable result.
    std::sort(out.begin(), out.end());
    return out;
}

// As the game's progression gives them.
std::vector<StoreRule> gameRules() {
    // Each rule gives a key, whether it holds an integer, and the lowest and highest value
    // allowed.
    return {{"levelnumkey", true, 0, 1000000}, {"goldnumkey", true, 0, 2147483647},
            {"upgradeSpeednumkey", true, 0, 10}, {"volumeKey", false, 0, 1}};
}

// Returns the bytes of the file, or an empty string if it cannot be read.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Store, ValuesSurviveAReopen) {
    TempDir d;
    {
        // This store must be gone before the next one opens, since it holds the folder while it
        // lives.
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
    // Keys that were never written give the caller's default.
    EXPECT_EQ(s.getInt("goldnumkey", 0), 0);
    EXPECT_FLOAT_EQ(s.getFloat("gamevolumeKey", 1.0f), 1.0f);
    // A key read as the other kind gives the default, never a reinterpreted value.
    EXPECT_FLOAT_EQ(s.getFloat("levelnumkey", -1.0f), -1.0f);
}

TEST(Store, ANumberReadsAsAFloatHoweverItWasStored) {
    Store s;
    // An empty path means memory only, so this test needs no folder.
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
    // Static because the clock is a lambda without captures, which cannot reach an ordinary local.
    static double fakeNow = 0;
    // The initializer runs only once per process, so a repeated run of the test needs the time set
    // back here.
    fakeNow = 0;
    e.setWallClock([] { return fakeNow; });
    e.store().open(d.p.string());
    auto scene = std::make_unique<Scene>(e, "T");
    e.setScene(std::move(scene));
    for (int i = 0; i < 600; ++i) {  // 10 s at 60 fps
        e.store().setInt("goldnumkey", i);
        e.frame(1.0f / 60);
        // The store is throttled by this clock and not by the frame's dt, so it has to move along
        // with the frames.
        fakeNow += 1.0 / 60;
    }
    // Four writes a second over ten seconds make about 40; the range leaves room for how the first
    // and last writes fall. Without throttling there would be 600.
    EXPECT_GE(e.store().writes(), 30);
    EXPECT_LE(e.store().writes(), 45);  // at most four writes a second
    // The last values may still be waiting for their turn, so they are forced out before the file
    // is read.
    e.store().flush();
    auto j = nlohmann::json::parse(slurp(d.p / "prefs.json"));
    EXPECT_EQ(j["goldnumkey"], 599);
    for (auto& f : fs::directory_iterator(d.p))
        EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos) << f.path();
}

TEST(Store, UnchangedValuesDoNotDirtyTheStore) {
    Store s;
    s.open("");
    s.setInt("k", 1);
    // Clears the dirty mark, so that only the second setInt could set it again.
    s.flush();
    s.setInt("k", 1);
    EXPECT_FALSE(s.dirty());
}

TEST(Store, CorruptFileIsKeptAsideWithOneWarning) {
    struct Capture {
        std::vector<std::string> lines;
        static void sink(bool, std::string_view l, void* u) { static_cast<Capture*>(u)->lines.emplace_back(l); }
    } cap;
    // Four ways to be unusable: cut off in the middle, valid json that is not an object, text
    // where a number belongs, and bytes that are not json.
    for (const char* bad : {"{\"levelnumkey\": 4", "[1, 2]", "{\"goldnumkey\": \"lots\"}", "\x01\x02garbage"}) {
        TempDir d;
        fs::create_directories(d.p);
        std::ofstream(d.p / "prefs.json") << bad;
        cap.lines.clear();
        // The sink is set only around open, so the count of one covers what opening logs and
        // nothing from the later writes.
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
                // The file kept aside must hold the very bytes that were found.
                EXPECT_EQ(slurp(f.path()), bad);
            }
        EXPECT_EQ(aside, 1) << bad;
        // The game goes on and saves from defaults.
        s.setInt("levelnumkey", 1);
        EXPECT_TRUE(s.flush());
        EXPECT_EQ(nlohmann::json::parse(slurp(d.p / "prefs.json"))["levelnumkey"], 1);
    }
}

TEST(Store, AFileTooLargeOrNotAFileIsMovedAsideLikeACorruptOne) {
    struct Capture {
        std::vector<std::string> lines;
        static void sink(bool, std::string_view l, void* u) { static_cast<Capture*>(u)->lines.emplace_back(l); }
    } cap;
    for (bool folder : {false, true}) {
        TempDir d;
        fs::create_directories(d.p);
        // The large file is valid json with 2 MiB of spaces before its closing brace, so its size
        // is the only reason to refuse it.
        if (folder)
            fs::create_directories(d.p / "prefs.json");
        else
            std::ofstream(d.p / "prefs.json") << "{\"levelnumkey\": 4" << std::string(2 << 20, ' ') << "}";
        cap.lines.clear();
        log::setSink(&Capture::sink, &cap);
        Store s;
        s.open(d.p.string());
        log::setSink(nullptr, nullptr);
        ASSERT_EQ(cap.lines.size(), 1u) << folder;
        // The warning has to give the actual reason: a folder in the file's place, or a size in
        // MiB.
        EXPECT_NE(cap.lines[0].find(folder ? "folder" : "MiB"), std::string::npos) << cap.lines[0];
        EXPECT_EQ(s.getInt("levelnumkey", 0), 0);
        s.setInt("levelnumkey", 1);
        EXPECT_TRUE(s.flush()) << folder;
        EXPECT_EQ(nlohmann::json::parse(slurp(d.p / "prefs.json"))["levelnumkey"], 1);
    }
}

TEST(Store, TheFileIsWhatAJsonDumpWroteBeforeAndFlushesAndNewKeysAllocateNothing) {
    using Value = Store::Value;
    // The sets cover an empty store, both ends of int, floats that print with many digits or an
    // exponent, and keys that need escaping. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int, so its negation would not be one either.
    const std::vector<std::vector<std::pair<std::string, Value>>> cases = {
        {},
        {{"levelnumkey", 3}},
        {{"volumeKey", 0.25f}, {"goldnumkey", -2147483647 - 1}, {"gamevolumeKey", 1.0f}, {"levelnumkey", 2147483647}},
        {{"a", 0.1f}, {"b", -0.0f}, {"c", 1e-5f}, {"d", 3.0e38f}, {"e", 1e20f}, {"f", 0}},
        {{"say \"hi\"", 1}, {"back\\slash", 2}, {"tab\there", 3}, {"\xe9\x9f\xb3\xe9\x87\x8f", 4}, {"", 5}},
    };
    for (const auto& values : cases) {
        TempDir d;
        // Held by pointer so that the test can end it, and free the folder, before the second
        // store opens.
        auto s = std::make_unique<Store>();
        s->open(d.p.string());
        nlohmann::json before = nlohmann::json::object();
        {
            // Counts allocations within this block only. The json used for comparison is therefore
            // filled in after the block.
            bvtest::AllocationCounter count;
            for (const auto& [k, v] : values) {
                if (const int* i = std::get_if<int>(&v)) s->setInt(k, *i);
                else s->setFloat(k, std::get<float>(v));
            }
            // Adding and removing a key must not allocate either, and zz must leave no trace in
            // the file.
            s->setInt("zz", 1);
            s->deleteKey("zz");
            EXPECT_TRUE(s->flush());
            EXPECT_EQ(count.count(), 0) << "keys of up to 15 characters, few enough";
        }
        // What the store wrote before: a json object of the same values, dump(2) and a line end.
        for (const auto& [k, v] : values) {
            // Widening the float to double decides the digits: 0.1f is written as
            // 0.10000000149011612, not as 0.1.
            if (const int* i = std::get_if<int>(&v)) before[k] = *i;
            else before[k] = double(std::get<float>(v));
        }
        // The json object sorts its keys, so the store must write them in sorted order whatever
        // the order they were set in.
        EXPECT_EQ(slurp(d.p / "prefs.json"), before.dump(2) + "\n");
        s.reset();  // one store on a folder at a time
        Store again;
        again.open(d.p.string());
        for (const auto& [k, v] : values) {
            // Floats are compared exactly, not nearly: the digits written must bring back the same
            // value. The default of 7 occurs in none of the sets, so a lost key shows up.
            if (const int* i = std::get_if<int>(&v)) EXPECT_EQ(again.getInt(k, 7), *i) << k;
            else EXPECT_EQ(again.getFloat(k, 7), std::get<float>(v)) << k;
        }
        EXPECT_FALSE(again.hasKey("zz"));
    }
}

TEST(Store, OneStoreHoldsAFolderUntilItClosesOrItsProcessDies) {
    TempDir d;
    auto first = std::make_unique<Store>();
    first->open(d.p.string());
    // Never flushed here on purpose: closing the store below has to write it.
    first->setInt("goldnumkey", 70);
    Store second;
    try {
        second.open(d.p.string());
        ADD_FAILURE() << "a second store opened a held folder";
    } catch (const StoreInUse& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(d.p.string()), std::string::npos) << what;
        EXPECT_NE(what.find("process " + std::to_string(::getpid())), std::string::npos) << what;
    }
    EXPECT_FALSE(second.saves());
    // The failed open leaves this store usable, and flush still returns true although nothing goes
    // to disk.
    second.setInt("goldnumkey", 5);  // in memory only: the holder's file is not touched
    EXPECT_TRUE(second.flush());
    first.reset();
    // The holder's 70 is on disk, so closing wrote it and the 5 set by the other store went
    // nowhere.
    EXPECT_EQ(nlohmann::json::parse(slurp(d.p / "prefs.json"))["goldnumkey"], 70);
    second.open(d.p.string());
    EXPECT_EQ(second.getInt("goldnumkey"), 70);
    // Opening with an empty path lets go of the folder, which the child process below needs.
    second.open("");

    // A holder killed outright lets go of the folder with its death.
    int ready[2];
    // The child sends one byte through this pipe once it holds the folder, so the parent does not
    // try too early.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must stay in this block; returning would run the rest of the tests a second
        // time in a copy of the process.
        Store held;
        held.open(d.p.string());
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        // Waits until it is killed, so no destructor runs and only the death of the process can
        // release the folder.
        for (;;) ::pause();
    }
    char c = 0;
    // Blocks until the child has opened its store.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Store third;
    try {
        third.open(d.p.string());
        ADD_FAILURE() << "the folder of a living holder opened";
    } catch (const StoreInUse& e) {
        // The message names the process that holds the folder, here the child and not the test
        // itself.
        EXPECT_NE(std::string(e.what()).find("process " + std::to_string(pid)), std::string::npos) << e.what();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child has been waited for above, so it is certainly dead and its hold is gone by now.
    EXPECT_NO_THROW(third.open(d.p.string()));
    EXPECT_TRUE(third.saves());
}

TEST(Store, EveryWriteHasATempNameOfItsOwnAndLeftoversOfKilledWritesGo) {
    TempDir d;
    fs::create_directories(d.p);
    // Leftovers in two forms, a fixed temporary name and one with a random ending; opening has to
    // clear both.
    for (const char* n : {"prefs.json.tmp", "prefs.json.tmp-Ab12Cd"}) std::ofstream(d.p / n) << "{\"goldnumkey\": ";
    // A file that is not the store's own must survive the cleanup.
    std::ofstream(d.p / "notes.txt") << "mine";
    Store s;
    s.open(d.p.string());
    EXPECT_TRUE(filesStarting(d.p, "prefs.json.tmp").empty());
    EXPECT_EQ(slurp(d.p / "notes.txt"), "mine");
    for (int i = 0; i < 5; ++i) {
        s.setInt("goldnumkey", i);
        EXPECT_TRUE(s.flush());
        // A finished write leaves no temporary file behind, not only the next open.
        EXPECT_TRUE(filesStarting(d.p, "prefs.json.tmp").empty());
    }
    EXPECT_EQ(s.writes(), 5);
    EXPECT_EQ(nlohmann::json::parse(slurp(d.p / "prefs.json"))["goldnumkey"], 4);
}

TEST(Store, ValuesOutsideTheirRulesAreRepairedWithOneWarningAndTheOriginalKept) {
    // A file as found, the values it must load as, and the repairs the warning must list. Values
    // out of range move to the nearest bound, fractions in integer keys are dropped (12.7 becomes
    // 12), and a number stored as the wrong kind is converted even when its value is fine (500.0
    // becomes 500). A key without a rule, such as ticks, keeps its value.
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, Store::Value>> expect;
        std::vector<std::string> said;  // "key was X, now Y" for each repaired key
    } cases[] = {
        {R"({"goldnumkey": 250, "levelnumkey": -1})", {{"levelnumkey", 0}, {"goldnumkey", 250}}, {"levelnumkey was -1, now 0"}},
        {R"({"levelnumkey": 1000000000})", {{"levelnumkey", 1000000}}, {"levelnumkey was 1000000000, now 1000000"}},
        {R"({"goldnumkey": 500.0, "levelnumkey": 2})", {{"goldnumkey", 500}, {"levelnumkey", 2}}, {"goldnumkey was 500.0, now 500"}},
        {R"({"goldnumkey": 3000000000})", {{"goldnumkey", 2147483647}}, {"goldnumkey was 3000000000, now 2147483647"}},
        {R"({"goldnumkey": -5, "ticks": -5})", {{"goldnumkey", 0}, {"ticks", -5}}, {"goldnumkey was -5, now 0"}},
        {R"({"goldnumkey": 12.7})", {{"goldnumkey", 12}}, {"goldnumkey was 12.7, now 12"}},
        {R"({"upgradeSpeednumkey": 1e9})", {{"upgradeSpeednumkey", 10}}, {"upgradeSpeednumkey was 1000000000.0, now 10"}},
        {R"({"volumeKey": 1})", {{"volumeKey", 1.0f}}, {"volumeKey was 1, now 1.0"}},
        {R"({"volumeKey": 7.5, "levelnumkey": -3})", {{"volumeKey", 1.0f}, {"levelnumkey", 0}},
         {"volumeKey was 7.5, now 1.0", "levelnumkey was -3, now 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir d;
        fs::create_directories(d.p);
        std::ofstream(d.p / "prefs.json") << c.file;
        {
            Capture cap;
            Store s;
            // Has to come before open, which loads the file and repairs it in the same step.
            s.setRules(gameRules());
            s.open(d.p.string());
            // One line covers the whole repair, even when two keys were changed.
            ASSERT_EQ(cap.lines.size(), 1u);
            for (const std::string& w : c.said) EXPECT_NE(cap.lines[0].find(w), std::string::npos) << cap.lines[0];
            auto kept = filesStarting(d.p, "prefs.json.original-");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(slurp(kept[0]), c.file);
            // The warning tells where the original went, so a player can get the old values back.
            EXPECT_NE(cap.lines[0].find(kept[0].string()), std::string::npos) << cap.lines[0];
            for (const auto& [k, v] : c.expect) {
                if (const int* i = std::get_if<int>(&v)) EXPECT_EQ(s.getInt(k, 7), *i) << k;
                else EXPECT_EQ(s.getFloat(k, 7), std::get<float>(v)) << k;
            }
            EXPECT_FALSE(s.dirty()) << "the repaired file is written at once";
        }
        // What was written reads back clean.
        Capture cap;
        // The first store ended with the block above, so the folder is free for this one.
        Store again;
        again.setRules(gameRules());
        again.open(d.p.string());
        EXPECT_TRUE(cap.lines.empty()) << cap.lines[0];
        // Still one: opening a repaired file must not put aside another copy.
        EXPECT_EQ(filesStarting(d.p, "prefs.json.original-").size(), 1u);
    }
    // Values inside their rules, as the store or a hand writes them, are left alone.
    for (const char* clean : {R"({"volumeKey": 0.30000001192092896, "goldnumkey": 0})", R"({"volumeKey": 0.3, "levelnumkey": 1000000})"}) {
        TempDir d;
        fs::create_directories(d.p);
        // The first text holds 0.3f with the digits it has as a double, the second the short form
        // a person would type. Neither may count as needing repair.
        std::ofstream(d.p / "prefs.json") << clean;
        Capture cap;
        Store s;
        s.setRules(gameRules());
        s.open(d.p.string());
        EXPECT_TRUE(cap.lines.empty()) << clean;
        EXPECT_FALSE(s.dirty());
        EXPECT_FLOAT_EQ(s.getFloat("volumeKey"), 0.3f);
        EXPECT_TRUE(filesStarting(d.p, "prefs.json.original-").empty());
    }
}

TEST(Store, WritesStayInsideTheirRules) {
    Store s;
    s.setRules(gameRules());
    s.open("");
    s.setInt("levelnumkey", -1);
    EXPECT_EQ(s.getInt("levelnumkey", 7), 0);
    s.setInt("upgradeSpeednumkey", 1000000000);
    EXPECT_EQ(s.getInt("upgradeSpeednumkey"), 10);
    // An integer key takes the whole part, 12, and stores it as an integer, so getInt finds it.
    s.setFloat("goldnumkey", 12.9f);
    EXPECT_EQ(s.getInt("goldnumkey", 7), 12);
    // The other way round: a float key turns the integer 1 into 1.0f, which getFloat can read.
    s.setInt("volumeKey", 1);
    EXPECT_EQ(s.getFloat("volumeKey", 7), 1.0f);
    s.setInt("ticks", -4);  // no rule
    EXPECT_EQ(s.getInt("ticks"), -4);
}

TEST(Store, TwoCorruptFilesInOneSecondAreBothKept) {
    TempDir d;
    fs::create_directories(d.p);
    Capture cap;
    for (const char* bad : {"{\"levelnumkey\": 4", "{\"levelnumkey\": 5"}) {
        std::ofstream(d.p / "prefs.json") << bad;
        // Ends with each pass, which frees the folder for the next.
        Store s;
        s.open(d.p.string());
    }
    auto aside = filesStarting(d.p, "prefs.json.corrupt-");
    ASSERT_EQ(aside.size(), 2u);
    // Compared as a set, because the order of the names need not be the order in which the files
    // were moved.
    std::set<std::string> texts = {slurp(aside[0]), slurp(aside[1])};
    EXPECT_EQ(texts, (std::set<std::string>{"{\"levelnumkey\": 4", "{\"levelnumkey\": 5"}));
    ASSERT_EQ(cap.lines.size(), 2u);
    for (auto& l : cap.lines) EXPECT_NE(l.find("moved it aside as "), std::string::npos) << l;
}

// A folder whose path leaves room for prefs.json and its temporary files but not for the name
// a file kept aside takes, so keeping one aside fails as it would on a broken file system.
fs::path folderTooDeepForAsideNames(const fs::path& root) {
    const std::size_t want = 4070;  // + "/prefs.json.tmp-XXXXXX" fits PATH_MAX, + "/prefs.json.corrupt-<time>" does not
    // The path is built from directories of 200 characters, since a single name may not be much
    // longer than that on common file systems. A step adds 201 with its separator and is taken
    // only while the path stays below the wanted length.
    fs::path p = root;
    while (p.string().size() + 201 < want) p /= std::string(200, 'd');
    // Fills up to exactly the wanted length. The extra 1 is for the separator, and the loop above
    // leaves at most 200 characters for this last name.
    p /= std::string(want - p.string().size() - 1, 'e');
    return p;
}

TEST(Store, WhenKeepingAFileAsideFailsTheWarningSaysSo) {
    TempDir d;
    fs::path deep = folderTooDeepForAsideNames(d.p);
    // The test depends on this exact length, so it stops here if the path came out differently.
    ASSERT_EQ(deep.string().size(), 4070u);
    fs::create_directories(deep);
    const std::string prefs = (deep / "prefs.json").string();
    {
        // Unreadable: the file stays as it is, and this run saves nothing over it.
        std::ofstream(prefs) << "{\"levelnumkey\": 4";
        Capture cap;
        Store s;
        s.open(deep.string());
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0].find("moved it aside"), std::string::npos) << cap.lines[0];
        EXPECT_NE(cap.lines[0].find("could not be moved aside (File name too long)"), std::string::npos) << cap.lines[0];
        EXPECT_NE(cap.lines[0].find("saves nothing over it"), std::string::npos) << cap.lines[0];
        EXPECT_FALSE(s.saves());
        s.setInt("levelnumkey", 1);
        // The result is not checked; what matters is that the unreadable file keeps its content.
        s.flush();
        EXPECT_EQ(slurp(prefs), "{\"levelnumkey\": 4");
    }
    {
        // Repaired: the warning names the old values, so the repaired file is written.
        std::ofstream(prefs, std::ios::trunc) << "{\"levelnumkey\": -1, \"goldnumkey\": 9}";
        Capture cap;
        Store s;
        s.setRules(gameRules());
        s.open(deep.string());
        ASSERT_EQ(cap.lines.size(), 1u);
        // The warning must not claim that a copy was kept when none was.
        EXPECT_EQ(cap.lines[0].find("is kept as"), std::string::npos) << cap.lines[0];
        EXPECT_NE(cap.lines[0].find("levelnumkey was -1, now 0"), std::string::npos) << cap.lines[0];
        EXPECT_NE(cap.lines[0].find("could not be kept aside (File name too long)"), std::string::npos) << cap.lines[0];
        auto j = nlohmann::json::parse(slurp(prefs));
        // The repair was written by open itself, without a flush from the test.
        EXPECT_EQ(j["levelnumkey"], 0);
        // A value that was within its rule comes through the repair unchanged.
        EXPECT_EQ(j["goldnumkey"], 9);
    }
}

}  // namespace
