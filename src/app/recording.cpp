/*
 * Reads the header of a recorded run, applies it to the options, compares it with the store, and
 * writes new recordings. For a replay, recordingHeader turns the script's JSON into a
 * RecordingHeader, applyRecordingHeader fills the gaps the command line left, and
 * checkRecordedStanding refuses a store with another standing. For a recording, Recorder notes the
 * starting state when it is built and finish adds what is known at the end, then writes the file.
 * Field names and ranges are shared by both directions, so a change in finish needs its match in
 * recordingHeader.
 */
#include "app/recording.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lang/multi_lang.h"
#include "platform/core/engine.h"
#include "platform/core/input.h"
#include "progression/standing.h"

namespace bv::app {
namespace {

using nlohmann::json;

// Pads to 16 digits, so equal hashes give equal texts: 255 becomes "00000000000000ff".
std::string hex(std::uint64_t h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

// Reads an optional number, where a missing field gives nullopt. An integer `T` demands a JSON
// integer, while a float `T` also takes a whole number such as 1.
template <class T> std::optional<T> number(const json& top, const std::string& path, const char* field, T lo, T hi) {
    // Must come first: operator[] on a const json requires the key to exist.
    if (!top.contains(field)) return std::nullopt;
    const json& v = top[field];
    bool whole = std::is_integral_v<T>;
    // The kind is tested before get, which would otherwise throw the JSON library's own error,
    // without the file and field.
    if (!(whole ? v.is_number_integer() : v.is_number()) || v.get<T>() < lo || v.get<T>() > hi)
        throw std::runtime_error(path + ": " + field + ": must be a " + (whole ? "whole number" : "number") + " from " +
                                 std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<T>();
}

// A missing field and an empty one both give an empty text, which Options reads as "not given" for
// the scene and the language.
std::string text(const json& top, const std::string& path, const char* field) {
    if (!top.contains(field)) return {};
    if (!top[field].is_string()) throw std::runtime_error(path + ": " + field + ": must be a string");
    return top[field].get<std::string>();
}

}  // namespace

RecordingHeader recordingHeader(const json& top, const std::string& path) {
    RecordingHeader h;
    h.seed = number<std::uint64_t>(top, path, "seed", 0, UINT64_MAX);
    h.scene = text(top, path, "scene");
    h.lang = text(top, path, "lang");
    if (top.contains("size")) {
        const json& s = top["size"];
        // The array and its length are checked before s[0] and s[1] are touched. Width and height
        // are set together or not at all.
        if (!s.is_array() || s.size() != 2 || !s[0].is_number_integer() || !s[1].is_number_integer() ||
            s[0].get<int>() < 64 || s[1].get<int>() < 64 || s[0].get<int>() > 16384 || s[1].get<int>() > 16384)
            throw std::runtime_error(path + ": size: must be [width, height] in pixels, 64 to 16384");
        h.width = s[0].get<int>();
        h.height = s[1].get<int>();
    }
    h.frameTime = number<float>(top, path, "frame_time", 1e-4f, 1.0f);
    h.frames = number<std::uint64_t>(top, path, "frames", 1, UINT64_MAX);
    h.level = number<int>(top, path, "level", 0, INT32_MAX);
    h.gold = number<int>(top, path, "gold", INT32_MIN, INT32_MAX);
    if (top.contains("upgrades")) {
        const json& u = top["upgrades"];
        if (!u.is_object()) throw std::runtime_error(path + ": upgrades: must be an object of health, speed and steer");
        // Passed as the path, so that an error reads "FILE: upgrades: health: ...". An upgrade
        // left out stays empty and is not compared later.
        const std::string where = path + ": upgrades";
        h.health = number<int>(u, where, "health", 0, INT32_MAX);
        h.speed = number<int>(u, where, "speed", 0, INT32_MAX);
        h.steer = number<int>(u, where, "steer", 0, INT32_MAX);
    }
    h.stateHash = text(top, path, "state_hash");
    return h;
}

// The command line wins over the header in each case.
void applyRecordingHeader(Options& o, const RecordingHeader& h) {
    if (!o.seed && h.seed) o.seed = h.seed;
    if (o.scene.empty()) o.scene = h.scene;
    if (o.lang.empty()) o.lang = h.lang;
    if (!o.sizeGiven && h.width && h.height) {
        o.width = *h.width;
        o.height = *h.height;
    }
    if (!o.frameTimeGiven && h.frameTime) o.frameTime = *h.frameTime;
    // Any limit from the command line keeps the recorded length out: with --seconds 10 and a
    // header of 3600 frames, o.frames stays empty.
    if (!o.frames && !o.seconds && o.matches == 0 && h.frames) o.frames = h.frames;
    o.recordedStateHash = h.stateHash;
}

// Only reads the store, and stops at the first difference. Fields the header lacks are skipped, so
// a script without a standing passes with any store.
void checkRecordedStanding(Engine& e, const RecordingHeader& h, const std::string& path) {
    const Store& s = e.store();
    using progression::Upgrade;
    // One row per value. `recorded` refers into `h` and lives only for this call; `key` is the
    // store key offered in the --pref hint.
    struct Check {
        const char* field;
        const std::optional<int>& recorded;
        int now;
        const char* key;
    } checks[] = {
        {"level", h.level, progression::level(s), "levelnumkey"},
        {"gold", h.gold, progression::gold(s), "goldnumkey"},
        {"upgrades.health", h.health, progression::upgradeLevel(s, Upgrade::Health), "upgradeHealthnumkey"},
        {"upgrades.speed", h.speed, progression::upgradeLevel(s, Upgrade::Speed), "upgradeSpeednumkey"},
        {"upgrades.steer", h.steer, progression::upgradeLevel(s, Upgrade::Steer), "upgradeSteernumkey"},
    };
    for (const Check& c : checks) {
        // With level 3 recorded and 1 in the store, the message ends in "--pref levelnumkey=3".
        if (!c.recorded || *c.recorded == c.now) continue;
        throw std::runtime_error(path + ": " + c.field + ": recorded from " + std::to_string(*c.recorded) +
                                 ", but the store holds " + std::to_string(c.now) +
                                 "; replay with a copy of the store the run was recorded with, or --pref " + c.key + "=" +
                                 std::to_string(*c.recorded));
    }
}

// Build it before play changes the store, because the standing is read here and not in finish. The
// engine is kept by reference and must outlive the recorder.
Recorder::Recorder(Engine& e, const Options& o, const std::string& scene) : e_(e), path_(o.record) {
    const Store& s = e.store();
    using progression::Upgrade;
    // Taken from the engine because o.seed can be empty; the replay needs the seed in use.
    header_.seed = e.random().seed();
    header_.scene = scene;
    header_.width = e.device().screenWidth;
    header_.height = e.device().screenHeight;
    header_.frameTime = o.frameTime;
    header_.level = progression::level(s);
    header_.gold = progression::gold(s);
    header_.health = progression::upgradeLevel(s, Upgrade::Health);
    header_.speed = progression::upgradeLevel(s, Upgrade::Speed);
    header_.steer = progression::upgradeLevel(s, Upgrade::Steer);
    e.input().setRecording(true);
}

// Call it while the scene is still loaded: the frame count, language and state hash are read now,
// and without a scene the hash is written as 0.
bool Recorder::finish(std::string& error) {
    namespace fs = std::filesystem;
    const RecordingHeader& h = header_;
    json j;
    j["comment"] = "A run recorded in a window. Replay: brunvale --headless --script THIS_FILE --json, with the store "
                   "it started from (docs/input-scripts.md).";
    // The optionals dereferenced from here on were all filled by the constructor.
    j["seed"] = *h.seed;
    j["scene"] = h.scene;
    j["lang"] = GameLanguageManager::getLanguageStr();
    j["size"] = {*h.width, *h.height};
    j["frame_time"] = *h.frameTime;
    j["level"] = *h.level;
    j["gold"] = *h.gold;
    j["upgrades"] = {{"health", *h.health}, {"speed", *h.speed}, {"steer", *h.steer}};
    j["frames"] = e_.time().frameCount;
    j["state_hash"] = hex(e_.scene() ? e_.scene()->stateHash() : 0);
    const json events = InputScript::toJson(e_.input().recorded());
    // The header as an indented object, then one event a line: a long match stays readable.
    std::string head = j.dump(1);
    // Reopens the object by cutting its last closing brace, then the white space before it, so
    // that the events can follow after a comma. rfind finds the outer brace, not the one that ends
    // "upgrades".
    head.resize(head.rfind('}'));
    while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
    std::string tmp = path_ + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << head << ",\n \"events\": [";
        for (std::size_t i = 0; i < events.size(); ++i) {
            json ev = events[i];  // its frame first, where a reader looks for it
            // An event {"frame":12,"a":1} is written as {"frame": 12, "a":1}: substr(1) drops the
            // brace that dump puts in front. An event needs some field besides its frame, or the
            // comma would be left dangling.
            const std::string frame = ev["frame"].dump();
            ev.erase("frame");
            out << (i ? ",\n  " : "\n  ") << "{\"frame\": " << frame << ", " << ev.dump().substr(1);
        }
        out << "\n ]\n}\n";
        // Stream errors stick, so this one test also covers a failed open and the writes above.
        // The enclosing block closes the file before the rename.
        if (!out.flush()) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    std::error_code ec;
    // Until this succeeds, an earlier recording at path_ is untouched.
    fs::rename(tmp, path_, ec);
    if (ec) {
        error = "cannot write " + path_ + ": " + ec.message();
        // Reuses `ec`, so the message has to be built before this call.
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace bv::app
