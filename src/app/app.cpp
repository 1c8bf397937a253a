#include "app/app.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/recording.h"
#include "frontend/audio_settings.h"
#include "platform/core/assets.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/agents/agent_types.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/store.h"
#include "platform/physics/physics.h"
#include "progression/standing.h"

namespace bv::app {
namespace {

std::string numberText(double x) {
    // Whole numbers print in full, so a limit of 2147483647 does not turn into 2.14748e+09 in a
    // message. The bound of 1e15 keeps the cast within long long.
    if (x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string((long long)x);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// Reads the text both as an integer and as a float, then lets the store's rule for the key choose.
// Without a rule the text decides: 5 is stored as an integer, 0.5 as a float, and 3000000000, too
// large for 32 bits, as a float. Text that fits neither, or falls outside the rule's range,
// throws.
void applyPref(Store& s, const std::string& key, const std::string& v) {
    const StoreRule* rule = s.ruleFor(key);
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear an older error, so it must be
    // reset first.
    errno = 0;
    long long i = std::strtoll(v.c_str(), &end, 10);
    // The end pointer must reach the end of the text, so 5x is refused rather than read as 5.
    bool isInt = !v.empty() && *end == 0 && errno == 0 && i >= INT32_MIN && i <= INT32_MAX;
    end = nullptr;
    float f = std::strtof(v.c_str(), &end);
    bool isFloat = !v.empty() && *end == 0 && std::isfinite(f);
    if (!rule) {
        if (isInt) return s.setInt(key, int(i));
        if (isFloat) return s.setFloat(key, f);
        throw std::runtime_error("--pref " + key + "=" + v + ": the value must be an integer or a float");
    }
    std::string range = (rule->integer ? "an integer from " : "a number from ") + numberText(rule->min) + " to " +
                        numberText(rule->max);
    // The range includes both ends. An integer rule refuses 2.5 even when it lies between them.
    bool fits = rule->integer ? isInt && double(i) >= rule->min && double(i) <= rule->max
                              : isFloat && double(f) >= rule->min && double(f) <= rule->max;
    if (!fits) throw std::runtime_error("--pref " + key + "=" + v + ": " + key + " holds " + range);
    if (rule->integer)
        s.setInt(key, int(i));
    else
        s.setFloat(key, f);
}

// Where a run keeps its progress: the folder given, else the player's own folder, except for
// runs that must never change a player's progress (evaluation, training, the demo), which keep
// a store in memory.
std::string storeFolder(const Options& o) {
    // Tested before the mode, so a folder given by the user is used even for evaluation, training
    // and the demo.
    if (!o.dataDir.empty()) return o.dataDir;
    switch (o.mode) {
    case Options::Mode::Eval:
    case Options::Mode::Train:
    case Options::Mode::Demo: return "";
    default: return defaultDataDir();
    }
}

}  // namespace

void configureEngine(Engine& e, const Options& o, InputScript* script) {
    // Diagnostics only with --log: a player's terminal gets warnings that matter and errors.
    log::setEnabled(false);
    log::setForced(o.log);
    std::uint64_t seed = o.seed.value_or(
        std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
    e.random().reseed(seed);
    e.store().setRules(progression::storeRules());
    try {
        e.store().open(storeFolder(o));
    } catch (const StoreInUse& ex) {
        throw std::runtime_error(std::string(ex.what()) +
                                 "; close that game first, or give this run a folder of its own with --data-dir");
    }
    for (auto& [k, v] : o.prefs) applyPref(e.store(), k, v);
    e.store().flush();
    Device& d = e.device();
    d.language = o.lang.empty() ? languageFromEnvironment() : languageFromLocale(o.lang);
    d.languageGiven = !o.lang.empty();
    d.screenWidth = o.width;
    d.screenHeight = o.height;
    d.headless = o.mode != Options::Mode::Window;
    // Nothing is drawn but in a window or a screenshot, so the work that only shows is left
    // out; a recording's end state was hashed with it, so its replay keeps it.
    e.setPresentation(o.mode == Options::Mode::Window || o.mode == Options::Mode::Screenshot || o.present ||
                      !o.recordedStateHash.empty());
    // Escape quits from everywhere; a controller's Back and the platform's back key are Escape.
    e.setQuitKey(Key::Escape);
    registerAllTypes();
    installPhysics(e);
    installAgents(e);
    installAudio(e, o.mode == Options::Mode::Window,
                 [](Engine& engine, audio::Mixer& mixer) { applyStoredVolumes(engine.store(), mixer); });
    if (!o.script.empty()) e.input().setScript(script ? std::move(*script) : InputScript::load(o.script));
}

namespace {

// The headless demo: the bot plays a few matches of the first level on a throw-away store
// (storeFolder), so a machine without a display still shows the game working.
int runDemo(Engine& e, const Options& given) {
    Options o = given;
    // The store was already chosen by configureEngine while the mode was still Demo, so switching
    // to Headless here does not move the run to the player's folder.
    o.mode = Options::Mode::Headless;
    if (o.scene.empty()) o.scene = "DadeVevuvLevel1";
    // An idle player is replaced by the bot, while any other driver given is kept. The match count
    // and time limit below are likewise filled in only when not set.
    if (o.player == "idle") o.player = "bot";
    if (o.matches == 0) o.matches = 3;
    if (!o.seconds) o.seconds = 600;
    // The demo prints its own lines from the summary below, so the JSON report is turned off.
    o.json = false;
    if (!isValidSceneName(o.scene)) return runHeadless(e, o);  // which says why, without the banner
    std::printf("Brunvale headless demo: the bot drives the player's kart for %d matches in %s.\n", o.matches,
                o.scene.c_str());
    // The status is kept until the end, so the matches played are still listed when the run
    // reports a failure.
    int rc = runHeadless(e, o);
    nlohmann::json j;
    e.writeSummary(j);
    if (j.contains("matches") && j["matches"].is_array()) {
        int n = 0;
        for (auto& m : j["matches"])
            std::printf("  match %d: %s (%s) after %.1f s, +%d gold\n", ++n, m.value("result", "?").c_str(),
                        m.value("reason", "?").c_str(), m.value("sim_seconds", 0.0), m.value("gold_paid", 0));
    }
    if (j.contains("gold")) std::printf("  gold now %d, level %d\n", j.value("gold", 0), j.value("level", 0));
    return rc;
}

}  // namespace

std::string assetFolder(const Options& o) {
    const char* env = std::getenv("BRUNVALE_ASSETS");
    // getenv returns null for an unset variable, which is replaced by an empty string here.
    AssetFolder f = findAssets({o.assets, env ? env : "", executablePath()});
    if (!f.ok()) throw std::runtime_error(f.error);
    return f.dir;
}

int run(const Options& given) {
    if (given.mode == Options::Mode::Help) {
        std::fputs(helpText(), stdout);
        return kExitOk;
    }
    try {
        Engine e;
        Options o = given;
        try {
            e.setAssetRoot(assetFolder(o));
            // A recorded run as the script: start the way the recording did.
            // One pass over the file: its events and the header beside them.
            RecordingHeader recording;
            InputScript script;
            if (!o.script.empty()) {
                nlohmann::json top;
                script = InputScript::load(o.script, &top);
                recording = recordingHeader(top, o.script);
                applyRecordingHeader(o, recording);
            }
            configureEngine(e, o, &script);
            if (!o.script.empty()) checkRecordedStanding(e, recording, o.script);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "brunvale: %s\n", ex.what());
            return kExitBadInput;
        }
        switch (o.mode) {
        case Options::Mode::Headless: return runHeadless(e, o);
        case Options::Mode::Window: return runWindow(e, o);
        case Options::Mode::Screenshot: return runScreenshot(e, o);
        case Options::Mode::Train: return runTrain(e, o);
        case Options::Mode::Eval: return runEval(e, o);
        case Options::Mode::Demo: return runDemo(e, o);
        default:
            std::fprintf(stderr, "brunvale: this mode is not available in this build; try --headless\n");
            return kExitFailure;
        }
    } catch (const SceneError& ex) {
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitBadInput;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "brunvale: %s\n", ex.what());
        return kExitFailure;
    }
}

}  // namespace bv::app
