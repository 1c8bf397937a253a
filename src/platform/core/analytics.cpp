/*
 * Builds each progression event as one JSON line in a reused buffer, appends it to a file beside
 * the store's file and keeps it in a ring of recent lines. The ring takes the line even when the
 * file cannot be written, so memory and disk may differ. Calls share the buffer, the cached path
 * and the sequence number without a lock, so they must not overlap.
 */
#include "platform/core/analytics.h"

#include <chrono>
#include <filesystem>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/engine.h"
#include "platform/core/json_text.h"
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

namespace {
// Room for a line of ordinary names without growing.
constexpr std::size_t kLineRoom = 256;

// The whole of `text` appended to the file at `path`, or false.
bool appendToFile(const std::string& path, std::string_view text) {
    // O_APPEND puts each write at the file's current end, so earlier lines survive a restart.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // write may take only part of the text; the loop sends the rest from where it stopped, and
    // tries again after a signal.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text.remove_prefix(std::size_t(n));
    }
    // close stands first so that it runs after a failed write too; the other way round, the
    // descriptor would leak.
    return ::close(fd) == 0 && ok;
}
}  // namespace

AnalyticsClient::Lines::Lines() {
    for (std::string& s : slots_) s.reserve(kLineRoom);
}

// Until the ring is full, lines fill the slots from 0 up. After that first_ marks the oldest line,
// which is overwritten: the 33rd line lands in slot 0 and slot 1 becomes the oldest.
void AnalyticsClient::Lines::push(std::string_view line) {
    if (count_ < kKeptEvents) {
        slots_[(first_ + count_++) % kKeptEvents].assign(line);
    } else {
        slots_[first_].assign(line);
        first_ = (first_ + 1) % kKeptEvents;
    }
}

AnalyticsClient::AnalyticsClient() { line_.reserve(kLineRoom); }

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
    // A store at "saves/store.json" gives "saves/analytics.jsonl".
    return (std::filesystem::path(storeFile).parent_path() / kFileName).string();
}

bool AnalyticsClient::addProgressionEvent(ProgressionStatus status, std::string_view p1, std::string_view p2,
                                          std::string_view p3) {
    if (!Engine::exists()) return false;
    Engine& e = Engine::current();
    if (!enabled(e)) return false;
    const std::int64_t unixTime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Scene* scene = e.scene();
    // The keys in name order, as a json object writes them.
    using namespace json_text;
    std::string& l = line_;
    l.assign("{\"event\":\"progression\",\"p1\":");
    appendString(l, p1);
    l.append(",\"p2\":");
    appendString(l, p2);
    l.append(",\"p3\":");
    appendString(l, p3);
    l.append(",\"scene\":");
    appendString(l, scene ? std::string_view(scene->name()) : std::string_view());
    l.append(",\"seq\":");
    // Counted up before use, so the first event is number 1. Events refused above take no number.
    appendUnsigned(l, ++seq_);
    l.append(",\"session_seconds\":");
    appendDouble(l, e.time().realtimeSinceStartup);
    l.append(",\"status\":");
    appendString(l, progressionStatusName(status));
    l.append(",\"time\":");
    appendInt(l, unixTime);
    l.push_back('}');

    const std::string& storeFile = e.store().path();
    // The path is worked out again only when the store's file changes, which spares each event the
    // allocations of building it.
    if (storeFile != storePath_) {
        storePath_ = storeFile;
        eventsPath_ = eventsPath(e);
    }
    if (!eventsPath_.empty()) {
        l.push_back('\n');
        // A failure is reported once, then silently repeated until clear() rearms the warning; the
        // event still counts as sent.
        if (!appendToFile(eventsPath_, l) && !warned_) {
            warned_ = true;
            log::warnAlways("analytics: cannot write " + eventsPath_);
        }
        // The line break belongs to the file only; kept lines have none.
        l.pop_back();
    }
    recent_.push(l);
    return true;
}

void AnalyticsClient::clear() {
    recent_.clear();
    seq_ = 0;
    warned_ = false;
}

}  // namespace bv
