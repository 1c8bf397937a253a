#pragma once
// Where the game's assets folder is: given on the command line, in $BRUNVALE_ASSETS, or found
// from the program's own path (the build tree and an installed tree alike).
#include <string>
#include <vector>

namespace bv {

struct AssetQuery {
    std::string given;        // --assets DIR; empty: not given
    std::string environment;  // $BRUNVALE_ASSETS; empty: unset
    std::string executable;   // path of the running program
};

struct AssetFolder {
    std::string dir;    // the folder found; on failure the one asked for or expected first
    std::string error;  // empty when `dir` is an assets folder
    bool ok() const { return error.empty(); }
};

// The first of: `given`, `environment`, then beside `executable` `assets/` (the build tree
// links it to the source tree's) or `../share/brunvale/assets` (an installed tree). A folder
// counts when it has a scenes/ folder; a given or environment folder that does not is an
// error, never skipped.
AssetFolder findAssets(const AssetQuery& q);
// The folders looked in beside an executable, in order.
std::vector<std::string> assetFoldersBeside(const std::string& executable);
// The running program's path (/proc/self/exe); empty if it cannot be read.
std::string executablePath();
// The folder beside the running program, looked up once per process; an engine starts with it.
const std::string& defaultAssetRoot();

}  // namespace bv
