/*
 * Sets up the shared social client from a JSON settings file and appends each recorded app
 * activation to a log file as one JSON line. Call init first: until a valid settings file has been
 * read, activateApp returns false and counts nothing. Problems with the settings end in a logged
 * warning, not an exception, and the caller's callback still runs, so start-up can continue either
 * way.
 */
#include "platform/core/social.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/file_read.h"
#include "platform/core/log.h"

namespace bv {

SocialClient& SocialClient::instance() {
    static SocialClient c;
    return c;
}

// Assigns a fresh value to the same static object, so references taken from instance() stay valid
// while options, locale and counter return to their defaults.
void SocialClient::reset() { *this = SocialClient(); }

void SocialClient::init(Engine&, const std::string& path, const std::string& locale, const std::function<void()>& done) {
    locale_ = locale;
    std::string text;
    try {
        text = readRegularFile(path, file_caps::kSettings, "settings file");
    } catch (const FileReadError& e) {
        log::warnAlways(std::string(e.what()) + "; the social client stays off");
        if (done) done();
        return;
    }
    std::string problem;
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // catches together with valid JSON that is not an object.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        problem = "not a JSON object";
    } else if (!j.contains("appId") || !j["appId"].is_string() || j["appId"].get<std::string>().empty()) {
        problem = "appId: missing or not a string";
    } else {
        options_.appId = j["appId"].get<std::string>();
        auto flag = [&](const char* k, bool& out) {
            // A missing key or a value that is not a boolean keeps the default of Options.
            if (j.contains(k) && j[k].is_boolean()) out = j[k].get<bool>();
        };
        flag("cookie", options_.cookie);
        flag("logging", options_.logging);
        flag("status", options_.status);
        flag("xfbml", options_.xfbml);
        flag("frictionlessRequests", options_.frictionlessRequests);
        initialized_ = true;
    }
    if (!problem.empty()) log::warnAlways(path + ": social client settings: " + problem + "; the client stays off");
    if (done) done();
}

bool SocialClient::activateApp(Engine& e) {
    if (!initialized_) return false;
    ++activations_;
    const std::string& store = e.store().path();
    // Without a store file there is no folder for the log; the activation still counts, in memory.
    if (store.empty()) return true;
    std::filesystem::path file = std::filesystem::path(store).parent_path() / "social.jsonl";
    nlohmann::json line = {{"event", "activateApp"}, {"time", std::int64_t(std::time(nullptr))}, {"locale", locale_},
                           {"seq", activations_}};
    std::ofstream(file, std::ios::app) << line.dump() << "\n";
    return true;
}

}  // namespace bv
