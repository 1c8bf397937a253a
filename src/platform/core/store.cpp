#include "platform/core/store.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/core/file_read.h"
#include "platform/core/json_text.h"
#include "platform/core/log.h"

namespace bv {
namespace fs = std::filesystem;

// A variable that is set but empty counts as unset. With neither variable the path is relative to
// the working directory.
std::string defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/brunvale";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/brunvale";
}

namespace {
// values_ is kept sorted by key; each binary search here relies on that order.
bool keyLess(const std::pair<std::string, Store::Value>& a, const std::string& key) { return a.first < key; }

// One number of the file as JSON has it, before it becomes a store value.
struct Loaded {
    bool integer = false;
    bool fitsInt = false;  // an integer in the int range
    long long i = 0;       // when fitsInt
    double d = 0;          // the value, rounded where a double cannot hold it
    std::string text;      // as the file spells it
};

// All or nothing: one entry that is not a number fails the whole text and empties `out`.
bool readNumbers(const std::string& text, std::map<std::string, Loaded>& out, std::string& problem) {
    try {
        auto j = nlohmann::json::parse(text);
        if (!j.is_object()) throw std::runtime_error("the top level is not an object");
        for (auto& [k, v] : j.items()) {
            Loaded l;
            // The unsigned test must come first, because is_number_integer is also true for
            // unsigned values, and one above the long long range would not survive the signed
            // read. 3000000000 ends up here with fitsInt false, i 0 and d 3e9.
            if (v.is_number_unsigned()) {
                auto u = v.get<unsigned long long>();
                l.integer = true;
                l.fitsInt = u <= INT32_MAX;
                l.i = l.fitsInt ? (long long)u : 0;
                l.d = double(u);
            } else if (v.is_number_integer()) {
                auto x = v.get<long long>();
                l.integer = true;
                l.fitsInt = x >= INT32_MIN && x <= INT32_MAX;
                l.i = l.fitsInt ? x : 0;
                l.d = double(x);
            } else if (v.is_number_float()) {
                l.d = v.get<double>();
            } else {
                throw std::runtime_error("key '" + k + "' holds " + std::string(v.type_name()) + ", not a number");
            }
            l.text = v.dump();
            out[k] = std::move(l);
        }
        return true;
    } catch (const std::exception& e) {
        problem = e.what();
        out.clear();
        return false;
    }
}

// A number of a key without a rule, as the file has it.
bool plainValue(const std::string& key, const Loaded& l, Store::Value& v, std::string& problem) {
    if (l.integer) {
        if (!l.fitsInt) return problem = "key '" + key + "' is out of range", false;
        v = int(l.i);
    } else {
        // A double can be finite and still too large for a float, such as 1e39, so the check comes
        // before the narrowing.
        if (!(std::fabs(l.d) <= FLT_MAX)) return problem = "key '" + key + "' is out of range", false;
        v = float(l.d);
    }
    return true;
}

std::string valueText(const Store::Value& v) {
    std::string s;
    if (const int* i = std::get_if<int>(&v))
        json_text::appendInt(s, *i);
    else
        json_text::appendDouble(s, double(std::get<float>(v)));
    return s;
}

// On POSIX systems a rename or a new name is itself folder data, so it needs its own fsync to
// survive a power loss. This is best effort: a failure is not reported.
void syncFolder(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// write may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause.
bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}
}  // namespace

Store::Store() {
    values_.reserve(kRoomForKeys);
    text_.reserve(64 * kRoomForKeys);
}

Store::~Store() {
    // The last save must come before close, while the folder is still locked.
    flush();
    close();
}

void Store::setRules(std::vector<StoreRule> rules) { rules_ = std::move(rules); }

// The first rule with the key wins; null means that the key takes any int or finite float.
const StoreRule* Store::ruleFor(const std::string& key) const {
    for (const StoreRule& r : rules_)
        if (r.key == key) return &r;
    return nullptr;
}

// Turns any number into one the rule allows; the rule's min must not exceed its max. For an
// integer rule from 0 to 10, 12.7 is cut to 12 and clamped to 10, -0.5 becomes 0, and NaN becomes
// 0, the minimum. Clamping also comes before the cast to int, which would be undefined for a value
// out of range.
Store::Value Store::fit(const StoreRule& r, double v) const {
    double x = std::isnan(v) ? r.min : v;
    if (r.integer) x = std::trunc(x);
    x = std::clamp(x, r.min, r.max);
    return r.integer ? Value(int(x)) : Value(float(x));
}

void Store::close() {
    if (lockFd_ >= 0) ::close(lockFd_);  // lets go of the lock
    lockFd_ = -1;
}

void Store::lockFolder() {
    std::string lockPath = (fs::path(dir_) / "prefs.lock").string();
    bool canWrite = true;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A folder we cannot write: nothing this run saves can be lost to another writer, and
        // the saves themselves will say they fail.
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        canWrite = false;
        if (fd < 0) return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err != EWOULDBLOCK) {
            // A file system without locks: go on, but say that nothing guards the folder.
            log::warnAlways("cannot lock " + lockPath + ": " + std::strerror(err) +
                            "; two games on this folder would overwrite each other's progress");
            ::close(fd);
            return;
        }
        // The holder writes its pid just after it takes the lock: a game that starts in between
        // waits a moment for it rather than naming nobody.
        long pid = 0;
        for (int tries = 0; tries < 20 && pid <= 0; ++tries) {
            if (tries > 0) ::usleep(5000);
            char buf[24] = {};
            ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
        }
        ::close(fd);
        std::string who = pid > 0 ? " (process " + std::to_string(pid) + ")" : "";
        std::string dir = dir_;
        path_.clear();
        tmpPath_.clear();
        dir_.clear();
        throw StoreInUse("the data folder " + dir + " is in use by another Brunvale" + who);
    }
    lockFd_ = fd;
    if (canWrite) {
        std::string pid = std::to_string(::getpid()) + "\n";
        // Written over the old pid, then cut to length, so the file is never seen empty.
        if (::pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size()) && ::ftruncate(fd, off_t(pid.size())) < 0) {
            // The pid only makes the refusal of a second game clearer; the lock holds without it.
        }
    }
}

void Store::removeStaleTemps() {
    // Temporary files of writes that a kill cut short; only the lock's holder may remove them.
    if (lockFd_ < 0) return;
    std::error_code ec;
    // Matches the names flush makes, prefs.json.tmp- and six characters, but neither prefs.json
    // itself nor the copies that keepAside leaves.
    const std::string prefix = fs::path(path_).filename().string() + ".tmp";
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->is_regular_file(ec)) fs::remove(it->path(), ec);
    }
}

// Puts the current file under a free name in the same folder: by renaming it when `move` is set,
// otherwise by writing `text` to a new file and leaving the original in place. On false, `why`
// holds the reason.
bool Store::keepAside(const char* tag, bool move, const std::string& text, std::string& aside, std::string& why) {
    // The folder is locked, so a name found free stays free; a second copy of the same second
    // gets a number rather than overwriting the first.
    const std::string base = path_ + "." + tag + "-" + std::to_string(std::time(nullptr));
    aside.clear();
    for (int n = 1; n <= 1000 && aside.empty(); ++n) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        struct stat st;
        // lstat rather than stat, so a dangling symbolic link also counts as a taken name.
        if (::lstat(name.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return why = std::strerror(errno), false;
        aside = name;
    }
    if (aside.empty()) return why = "every name for it is taken", false;
    if (move) {
        if (::rename(path_.c_str(), aside.c_str()) != 0) return why = std::strerror(errno), false;
    } else {
        int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return why = std::strerror(errno), false;
        bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
        // Saved at once, because close and unlink may overwrite errno before the message is built.
        int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(aside.c_str());
            return why = std::strerror(err), false;
        }
    }
    syncFolder(dir_);
    return true;
}

// Starts over on another folder. Values not yet flushed to the earlier one are dropped, so flush
// first if they matter. An empty name gives a store in memory only. StoreInUse passes through to
// the caller when another process holds the folder.
void Store::open(const std::string& dir) {
    close();
    values_.clear();
    dirty_ = false;
    saveOff_ = false;
    warnedWrite_ = false;
    dir_ = dir;
    path_.clear();
    tmpPath_.clear();
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    path_ = (fs::path(dir) / "prefs.json").string();
    tmpPath_ = path_ + ".tmp-XXXXXX";
    // The lock comes before any file is removed, read or moved; without it, removeStaleTemps could
    // delete a temporary file that another process is still writing.
    lockFolder();
    removeStaleTemps();
    std::string text, problem;
    bool ok = true;
    try {
        text = readRegularFile(path_, file_caps::kStore, "store");
    } catch (const FileReadError& e) {
        if (e.missing()) return;  // first run
        problem = e.what();
        ok = false;
    }

    // Everything is collected in locals first, so a bad key halfway through leaves values_ empty
    // rather than half filled.
    std::map<std::string, Loaded> loaded;
    std::map<std::string, Value> values;
    std::string repairs;
    ok = ok && readNumbers(text, loaded, problem);
    for (auto it = loaded.begin(); ok && it != loaded.end(); ++it) {
        const auto& [k, l] = *it;
        const StoreRule* r = ruleFor(k);
        if (!r) {
            ok = plainValue(k, l, values[k], problem);
            continue;
        }
        // A key with a rule is repaired where a key without one would fail the file. Under an
        // integer rule from 0 to 10, 12 becomes 10, and 3.0 becomes 3 and is reported too, because
        // its kind differs.
        Value v = fit(*r, l.d);
        // A float is the same when it reads back as the file's text would (0.3 as 0.3f).
        bool same = l.integer == r->integer &&
                    (r->integer ? l.fitsInt && std::get<int>(v) == l.i
                                : std::fabs(l.d) <= FLT_MAX && std::get<float>(v) == float(l.d));
        if (!same) repairs += (repairs.empty() ? "" : "; ") + k + " was " + l.text + ", now " + valueText(v);
        values[k] = v;
    }
    if (!ok) {
        std::string aside, why;
        if (keepAside("corrupt", true, text, aside, why)) {
            log::warnAlways(path_ + " is unreadable (" + problem + "); moved it aside as " + aside +
                            " and started from defaults");
        } else {
            // The bad file still has the store's name, so a save would replace the only copy of
            // it.
            saveOff_ = true;
            log::warnAlways(path_ + " is unreadable (" + problem + ") and could not be moved aside (" + why +
                            "); started from defaults, and this run saves nothing over it");
        }
        return;
    }
    // std::map runs in key order, so appending gives values_ the sorted order that the binary
    // searches need.
    for (auto& [k, v] : values) values_.emplace_back(k, v);
    if (repairs.empty()) return;
    std::string aside, why;
    // A copy, not a move: prefs.json stays in place until the flush below replaces it, so a crash
    // in between loses nothing.
    std::string kept = keepAside("original", false, text, aside, why)
                           ? "the original is kept as " + aside
                           : "the original could not be kept aside (" + why + ")";
    log::warnAlways(path_ + ": repaired values out of range or of the wrong kind: " + repairs + "; " + kept);
    // values_ was filled without set, so nothing is marked dirty yet and flush would return
    // without writing.
    markDirty();
    flush();
}

// Reads a text without touching the store and without applying rules: a value out of range is an
// error here, not a repair. On failure `out` is empty.
bool Store::parse(const std::string& text, std::map<std::string, Value>& out, std::string& problem) {
    std::map<std::string, Loaded> loaded;
    out.clear();
    if (!readNumbers(text, loaded, problem)) return false;
    for (const auto& [k, l] : loaded) {
        if (!plainValue(k, l, out[k], problem)) {
            out.clear();
            return false;
        }
    }
    return true;
}

// The pointer leads into values_, so it holds only until the next insertion, deletion or open.
const Store::Value* Store::find(const std::string& key) const {
    auto it = std::lower_bound(values_.begin(), values_.end(), key, keyLess);
    return it != values_.end() && it->first == key ? &it->second : nullptr;
}

void Store::set(const std::string& key, Value v) {
    // lower_bound gives the key's place or the spot where it belongs, so inserting there keeps the
    // list sorted.
    auto it = std::lower_bound(values_.begin(), values_.end(), key, keyLess);
    if (it != values_.end() && it->first == key)
        it->second = v;
    else
        values_.emplace(it, key, v);
    markDirty();
}

// Does not convert: a key that holds a float gives `def`, and getFloat does the same for an int.
// getNumber takes either kind, but as a float, so integers beyond 16777216 may be rounded.
int Store::getInt(const std::string& key, int def) const {
    const Value* v = find(key);
    const int* i = v ? std::get_if<int>(v) : nullptr;
    return i ? *i : def;
}

float Store::getFloat(const std::string& key, float def) const {
    const Value* v = find(key);
    const float* f = v ? std::get_if<float>(v) : nullptr;
    return f ? *f : def;
}

float Store::getNumber(const std::string& key, float def) const {
    const Value* v = find(key);
    if (!v) return def;
    if (const int* i = std::get_if<int>(v)) return float(*i);
    return std::get<float>(*v);
}

void Store::markDirty() { dirty_ = true; }

void Store::setInt(const std::string& key, int value) {
    Value nv = value;
    // Fitting comes before the comparison, so setting 50 where a rule's maximum of 10 is already
    // stored changes nothing and causes no write. The comparison includes the kind: int 1 and
    // float 1 differ.
    if (const StoreRule* r = ruleFor(key)) nv = fit(*r, double(value));
    const Value* v = find(key);
    if (v && *v == nv) return;
    set(key, nv);
}

void Store::setFloat(const std::string& key, float value) {
    if (!std::isfinite(value)) return;  // JSON cannot hold it; the old value stays
    Value nv = value;
    // The rule decides the stored kind, so 2.9 under an integer rule is kept as int 2, if in
    // range, and is then read with getInt.
    if (const StoreRule* r = ruleFor(key)) nv = fit(*r, double(value));
    const Value* v = find(key);
    if (v && *v == nv) return;
    set(key, nv);
}

void Store::deleteKey(const std::string& key) {
    auto it = std::lower_bound(values_.begin(), values_.end(), key, keyLess);
    if (it == values_.end() || it->first != key) return;
    values_.erase(it);
    markDirty();
}

void Store::deleteAll() {
    if (values_.empty()) return;
    values_.clear();
    markDirty();
}

// `now` and `minInterval` share one unit. After an attempt at 10 with an interval of 5, a call at
// 14 returns false and one at 15 writes. False can thus mean too early, nothing to save or a
// failed write.
bool Store::maybeFlush(double now, double minInterval) {
    if (!dirty_ || now - lastFlush_ < minInterval) return false;
    // Set before the attempt, so a failing disk is tried once per interval and not on every call.
    lastFlush_ = now;
    return flush();
}

// True means nothing is left to save. After a failure dirty_ stays set, so a later call tries
// again with the values of that time.
bool Store::flush() {
    if (!dirty_) return true;
    if (!saves()) {
        dirty_ = false;
        return true;
    }
    // As a json object's dump(2) lays it out, plus a line end.
    std::string& text = text_;
    // clear keeps the capacity, so repeated saves reuse the same buffer.
    text.clear();
    if (values_.empty()) {
        text.append("{}\n");
    } else {
        text.append("{\n");
        for (std::size_t n = 0; n < values_.size(); ++n) {
            const auto& [k, v] = values_[n];
            text.append("  ");
            json_text::appendString(text, k);
            text.append(": ");
            if (auto* i = std::get_if<int>(&v))
                json_text::appendInt(text, *i);
            else
                json_text::appendDouble(text, double(std::get<float>(v)));
            text.append(n + 1 < values_.size() ? ",\n" : "\n");
        }
        text.append("}\n");
    }
    // A name of its own for every write (the template's last six characters).
    std::string& tmp = tmpPath_;
    // mkostemp requires six X at the end and writes the chosen name over them, so the characters
    // of the last write must be reset.
    std::fill(tmp.end() - 6, tmp.end(), 'X');
    bool created = false;
    // Reads errno, so the callers below restore it after close. The warning appears once until the
    // next open, and the temporary file is removed only if this call made it.
    auto fail = [&](const char* what) {
        if (!warnedWrite_) log::warnAlways(std::string("cannot save ") + path_ + ": " + what + ": " + std::strerror(errno));
        warnedWrite_ = true;
        if (created) ::unlink(tmp.c_str());
        return false;
    };
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail("open");
    created = true;
    ::fchmod(fd, 0644);
    if (!writeAll(fd, text)) {
        int err = errno;
        ::close(fd);
        errno = err;
        return fail("write");
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the store's
    // name on an empty or partial file.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return fail("fsync");
    }
    ::close(fd);
    // rename swaps the file in one step, so a reader sees either the whole old text or the whole
    // new one.
    if (::rename(tmp.c_str(), path_.c_str()) != 0) return fail("rename");
    // Make the rename itself durable.
    syncFolder(dir_);
    dirty_ = false;
    ++writes_;
    return true;
}

}  // namespace bv
