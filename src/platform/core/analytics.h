#pragma once
// The analytics client: progression events as JSON lines in a local file.
//
// Each event is one line of `analytics.jsonl` in the folder of the persistent store, for
// example
//   {"event":"progression","status":"Start","p1":"World_0","p2":"Start","p3":"Level_Progress",
//    "time":1766450000,"session_seconds":12.5,"scene":"DadeVevuvLevel1","seq":1}
// The store key "analytics" set to 0 (for instance `--pref analytics=0`) switches the client
// off: nothing is written or kept. A store kept in memory (tests) writes no file; the last
// events are kept in memory either way.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace bv {

class Engine;

enum class ProgressionStatus { Undefined, Start, Complete, Fail };
const char* progressionStatusName(ProgressionStatus s);

class AnalyticsClient {
public:
    static constexpr const char* kEnabledKey = "analytics";
    static constexpr const char* kFileName = "analytics.jsonl";
    static constexpr std::size_t kKeptEvents = 32;

    // The client of the running program.
    static AnalyticsClient& instance();

    // Marks the client started (the menu's start-up component calls it). Events sent before
    // are delivered all the same, as a real service queues them.
    void initialize() { initialized_ = true; }
    bool initialized() const { return initialized_; }

    // False when the store of `e` holds "analytics" = 0.
    static bool enabled(Engine& e);
    // The events file next to the store's file; empty when the store lives in memory.
    static std::string eventsPath(Engine& e);

    // Sends one progression event. Returns false when the client is switched off.
    bool addProgressionEvent(ProgressionStatus status, std::string_view p1, std::string_view p2,
                             std::string_view p3);

    // The last kKeptEvents lines sent, oldest first.
    const std::deque<std::string>& recentEvents() const { return recent_; }
    std::uint64_t sent() const { return seq_; }
    // Forgets the kept lines and the count (tests).
    void clear();

private:
    std::deque<std::string> recent_;
    std::uint64_t seq_ = 0;
    bool initialized_ = false;
    bool warned_ = false;
};

}  // namespace bv
