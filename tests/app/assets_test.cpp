// Where a run finds its assets: --assets, $BRUNVALE_ASSETS, the build tree, an installed tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/app.h"
#include "platform/core/assets.h"
#include "platform/core/engine.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// Builds a set of small folder trees for each test and removes them afterwards. Nothing in them is
// run or loaded; the lookup is judged by paths alone.
class AssetLookup : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders. The removal below clears what an earlier process with the same id may have
        // left.
        root_ = fs::temp_directory_path() / ("bv_assets_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // A build tree, an installed tree, a folder of one's own, one that is not an assets
        // folder, and a program with nothing beside it.
        fs::create_directories(path("build/assets/scenes"));
        fs::create_directories(path("prefix/bin"));
        fs::create_directories(path("prefix/share/brunvale/assets/scenes"));
        fs::create_directories(path("mine/scenes"));
        fs::create_directories(path("wrong/sounds"));
        fs::create_directories(path("bare/bin"));
        // The programs are empty files, since only their place in the tree matters.
        for (const char* exe : {"build/brunvale", "prefix/bin/brunvale", "bare/bin/brunvale"}) std::ofstream(path(exe)) << "";
    }
    void TearDown() override { fs::remove_all(root_); }
    // Only forms the path and creates nothing, so path("gone") names a folder that does not exist.
    std::string path(const std::string& rel) const { return (root_ / rel).string(); }
    fs::path root_;
};

TEST_F(AssetLookup, OverridesThenBesideTheProgramAndClearErrors) {
    struct Case {
        const char* what;
        std::string given, environment, executable;
        std::string dir;    // expected folder; empty: an error
        std::string error;  // a part of the error
    };
    // The first source that is given decides, even when it is bad: with --assets missing, the
    // valid BRUNVALE_ASSETS folder must not be used in its place. The folder "wrong" has no scenes
    // inside, while "mine" is accepted with an empty scenes folder.
    const Case cases[] = {
        {"build tree", "", "", path("build/brunvale"), path("build/assets"), ""},
        {"installed tree", "", "", path("prefix/bin/brunvale"), path("prefix/share/brunvale/assets"), ""},
        {"--assets first", path("mine"), path("build/assets"), path("prefix/bin/brunvale"), path("mine"), ""},
        {"then BRUNVALE_ASSETS", "", path("mine"), path("prefix/bin/brunvale"), path("mine"), ""},
        {"--assets missing", path("gone"), path("mine"), path("build/brunvale"), "", path("gone") + " (from --assets) does not exist"},
        {"--assets not assets", path("wrong"), "", path("build/brunvale"), "", path("wrong") + " (from --assets) is not an assets folder"},
        {"BRUNVALE_ASSETS missing", "", path("gone"), path("build/brunvale"), "", path("gone") + " (from BRUNVALE_ASSETS) does not exist"},
        {"nothing beside", "", "", path("bare/bin/brunvale"), "", "no assets folder at " + path("bare/bin/assets")},
        {"no program path", "", "", "", "", "give --assets DIR or set BRUNVALE_ASSETS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AssetFolder f = findAssets({c.given, c.environment, c.executable});
        // An empty dir marks the rows that expect an error.
        if (c.dir.empty()) {
            EXPECT_FALSE(f.ok());
            EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
        } else {
            EXPECT_TRUE(f.ok()) << f.error;
            EXPECT_EQ(fs::path(f.dir), fs::path(c.dir));
        }
    }
}

TEST_F(AssetLookup, ThisBuildTreeHasTheGamesAssets) {
    AssetFolder f = findAssets({"", "", executablePath()});
    ASSERT_TRUE(f.ok()) << f.error;
    // Looks for the first scene's file too, because a scenes folder alone would satisfy the
    // lookup.
    EXPECT_TRUE(fs::is_regular_file(fs::path(f.dir) / "scenes" / (std::string(app::kFirstScene) + ".json")));
    // An Engine made without options must arrive at the same folder.
    EXPECT_EQ(Engine().assetRoot(), f.dir);
}

TEST_F(AssetLookup, RunRefusesAMissingFolderWithStatusTwo) {
    std::string gone = path("gone"), data = path("data");
    // These pointers refer to gone and data, which must outlive the parsing. The count of 8 passed
    // below has to match this list.
    const char* args[] = {"brunvale", "--headless", "--frames", "1", "--assets", gone.c_str(), "--data-dir", data.c_str()};
    app::Options o = app::parseOptions(8, const_cast<char**>(args));
    // From here stderr is held back until GetCapturedStderr returns it, so the message can be
    // checked along with the status.
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(o), app::kExitBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(gone), std::string::npos) << err;
}

TEST_F(AssetLookup, TheEnvironmentVariableIsReadAndComesAfterTheCommandLine) {
    const char* before = std::getenv("BRUNVALE_ASSETS");
    // The old value is copied because setenv may invalidate the pointer that getenv returned. The
    // null test on before is kept for the end, since a variable that is unset differs from one
    // that is empty.
    std::string kept = before ? before : "", gone = path("gone");
    ::setenv("BRUNVALE_ASSETS", gone.c_str(), 1);
    app::Options o;
    std::string message;
    try {
        // Unlike findAssets, which returns its error, this call throws. If it did not, message
        // would stay empty and the check below would fail.
        app::assetFolder(o);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_NE(message.find(gone + " (from BRUNVALE_ASSETS) does not exist"), std::string::npos) << message;
    // The variable still names the missing folder, so success here shows that the command line's
    // folder is taken first.
    o.assets = path("mine");
    EXPECT_EQ(app::assetFolder(o), path("mine"));
    // Puts the environment back for later tests in the same process.
    if (before) ::setenv("BRUNVALE_ASSETS", kept.c_str(), 1);
    else ::unsetenv("BRUNVALE_ASSETS");
}

}  // namespace
