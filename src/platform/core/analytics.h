#pragma once
// The analytics client: progression events as JSON lines in a local file.
//
// Each event is one line of `analytics.jsonl` in the folder of the persistent store, keys in
// name order, for example
//   {"event":"progression","p1":"World_0","p2":"Start","p3":"Level_Progress",
//    "scene":"DadeVevuvLevel1","seq":1,"session_seconds":12.5,"status":"Start","time":1766450000}
// The store key "analytics" set to 0 (for instance `--pref analytics=0`) switches the client
// off: nothing is written or kept. A store kept in memory (tests) writes no file; the last
// events are kept in memory either way.
#include <array>
#include <cstdint>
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

    // The last lines sent, oldest first: a fixed ring whose strings keep their storage, so
    // sending allocates nothing once the events file is known.
    class Lines {
    public:
        Lines();
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        const std::string& operator[](std::size_t i) const { return slots_[(first_ + i) % kKeptEvents]; }
        const std::string& front() const { return (*this)[0]; }
        const std::string& back() const { return (*this)[count_ - 1]; }
        void push(std::string_view line);
        void clear() { first_ = count_ = 0; }

        class Iterator {
        public:
            Iterator(const Lines* l, std::size_t i) : l_(l), i_(i) {}
            const std::string& operator*() const { return (*l_)[i_]; }
            Iterator& operator++() {
                ++i_;
                return *this;
            }
            bool operator==(const Iterator& o) const { return i_ == o.i_; }

        private:
            const Lines* l_;
            std::size_t i_;
        };
        Iterator begin() const { return {this, 0}; }
        Iterator end() const { return {this, count_}; }

    private:
        std::array<std::string, kKeptEvents> slots_;
        std::size_t first_ = 0, count_ = 0;
    };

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
    const Lines& recentEvents() const { return recent_; }
    std::uint64_t sent() const { return seq_; }
    // Forgets the kept lines and the count (tests).
    void clear();

private:
    AnalyticsClient();

    Lines recent_;
    std::string line_;        // the line being written, kept for its storage
    std::string storePath_;   // the store file eventsPath_ belongs to
    std::string eventsPath_;
    std::uint64_t seq_ = 0;
    bool initialized_ = false;
    bool warned_ = false;
};

}  // namespace bv
