#include "platform/core/analytics.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

const char* progressionStatusName(ProgressionStatus s) {
    switch (s) {
    case ProgressionStatus::Start: return "Start";
    case ProgressionStatus::Complete: return "Complete";
    case ProgressionStatus::Fail: return "Fail";
    default: return "Undefined";
    }
}

AnalyticsClient& AnalyticsClient::instance() {
    static AnalyticsClient client;
    return client;
}

bool AnalyticsClient::enabled(Engine& e) {
    return e.store().getInt(kEnabledKey, 1) != 0;
}

std::string AnalyticsClient::eventsPath(Engine& e) {
    const std::string& storeFile = e.store().path();
    if (storeFile.empty()) return {};
    return (std::filesystem::path(storeFile).parent_path() / kFileName).string();
}

bool AnalyticsClient::addProgressionEvent(ProgressionStatus status, std::string_view p1, std::string_view p2,
                                          std::string_view p3) {
    if (!Engine::exists()) return false;
    Engine& e = Engine::current();
    if (!enabled(e)) return false;
    nlohmann::json j;
    j["event"] = "progression";
    j["status"] = progressionStatusName(status);
    j["p1"] = std::string(p1);
    j["p2"] = std::string(p2);
    j["p3"] = std::string(p3);
    j["time"] = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    j["session_seconds"] = e.time().realtimeSinceStartup;
    j["scene"] = e.activeSceneName();
    j["seq"] = ++seq_;
    std::string line = j.dump();
    std::string path = eventsPath(e);
    if (!path.empty()) {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        if (out) out << line << '\n';
        if ((!out || !out.good()) && !warned_) {
            warned_ = true;
            log::warnAlways("analytics: cannot write " + path);
        }
    }
    recent_.push_back(std::move(line));
    while (recent_.size() > kKeptEvents) recent_.pop_front();
    return true;
}

void AnalyticsClient::clear() {
    recent_.clear();
    seq_ = 0;
    warned_ = false;
}

}  // namespace bv
