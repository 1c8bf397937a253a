/*
 * Picks the folder the assets are read from and says in words why when none will do. An explicit
 * folder is final, good or bad, while the two places beside the program are tried in turn.
 * defaultAssetRoot asks with nothing but the program's own path and keeps the answer for the life
 * of the process.
 */
#include "platform/core/assets.h"

#include <filesystem>
#include <system_error>

namespace bv {
namespace fs = std::filesystem;
namespace {

// Empty when `dir` is an assets folder, else why not.
std::string notAssets(const std::string& dir) {
    // With an error_code these calls return false instead of throwing, so a failed lookup ends in
    // one of the messages.
    std::error_code ec;
    if (!fs::exists(dir, ec)) return "does not exist";
    if (!fs::is_directory(dir, ec)) return "is not a folder";
    if (!fs::is_directory(fs::path(dir) / "scenes", ec)) return "is not an assets folder (it has no scenes/ folder)";
    return {};
}

AssetFolder checked(const std::string& dir, const char* from) {
    std::string why = notAssets(dir);
    if (why.empty()) return {dir, {}};
    return {dir, std::string("the assets folder ") + dir + " (" + from + ") " + why};
}

}  // namespace

std::vector<std::string> assetFoldersBeside(const std::string& executable) {
    fs::path bin = fs::path(executable).parent_path();
    // For "/opt/game/bin/run" these are "/opt/game/bin/assets" and
    // "/opt/game/share/brunvale/assets". The ".." is resolved on the text alone, so the folders
    // need not exist.
    return {(bin / "assets").string(), (bin / ".." / "share" / "brunvale" / "assets").lexically_normal().string()};
}

AssetFolder findAssets(const AssetQuery& q) {
    if (!q.given.empty()) return checked(q.given, "from --assets");
    if (!q.environment.empty()) return checked(q.environment, "from BRUNVALE_ASSETS");
    if (q.executable.empty())
        return {{}, "cannot find the game's assets: the program's own path is unknown; give --assets DIR or set BRUNVALE_ASSETS"};
    std::vector<std::string> tried = assetFoldersBeside(q.executable);
    for (const auto& dir : tried)
        if (notAssets(dir).empty()) return {dir, {}};
    std::string list;
    for (const auto& dir : tried) list += (list.empty() ? "" : " or ") + dir;
    return {tried.front(), "cannot find the game's assets for " + q.executable + ": no assets folder at " + list +
                               "; give --assets DIR or set BRUNVALE_ASSETS"};
}

std::string executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

const std::string& defaultAssetRoot() {
    // The error text is dropped here: the folder may hold no assets, and is empty when the
    // program's path is unknown.
    static const std::string dir = findAssets({{}, {}, executablePath()}).dir;
    return dir;
}

}  // namespace bv
