#pragma once
// The persistent store: integers and floats under text keys, kept in one JSON file.
//
// Every read and write goes to an in-memory cache. Changes are flushed at most a few times
// per second (see `maybeFlush`) and at exit, always by writing a temporary file of a unique
// name, syncing it and renaming it over the old one, so the file on disk is always whole.
// Neither a flush nor a new key of up to 15 characters allocates once the store is open (up to
// kRoomForKeys keys).
//
// One process writes a data folder at a time: an open store holds an exclusive lock on the
// folder's prefs.lock (flock, so the kernel lets go of it when the process dies, however it
// dies), and a second store on the same folder is refused with StoreInUse.
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bv {

// What a key may hold. Values outside it are repaired when the file is read, and writes are
// kept inside it.
struct StoreRule {
    std::string key;
    bool integer = true;  // false: a float
    double min = 0;
    double max = 0;
};

// The data folder is held by another process; what() names the folder and that process.
class StoreInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    static constexpr std::size_t kRoomForKeys = 64;

    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The rules checked by the next open() and by every write from then on.
    void setRules(std::vector<StoreRule> rules);
    const StoreRule* ruleFor(const std::string& key) const;

    // Opens `dir`/prefs.json (creating the folder) and locks the folder; throws StoreInUse
    // when another process holds it. A corrupt file is moved aside as prefs.json.corrupt-<unix
    // time>, one warning is printed, and the store starts empty; when it cannot be moved aside
    // the warning says so and this store saves nothing over it. Values that break their rule
    // are repaired with one warning naming each key and both values, the original file is kept
    // as prefs.json.original-<unix time>, and the repaired file is written at once.
    // An empty `dir` keeps the store in memory only (tests, evaluation and training runs).
    void open(const std::string& dir);
    const std::string& path() const { return path_; }
    // False when the store keeps its values in memory only.
    bool saves() const { return !path_.empty() && !saveOff_; }

    int getInt(const std::string& key, int defaultValue = 0) const;
    float getFloat(const std::string& key, float defaultValue = 0.0f) const;
    // A number however it was stored: an integer (as --pref KEY=0 stores one) or a float.
    float getNumber(const std::string& key, float defaultValue = 0.0f) const;
    bool hasKey(const std::string& key) const { return find(key) != nullptr; }
    void setInt(const std::string& key, int value);
    void setFloat(const std::string& key, float value);
    void deleteKey(const std::string& key);
    void deleteAll();

    // Reads a store file's text into `out`. Returns false with `problem` set when the text is
    // not a JSON object of integers and floats.
    using Value = std::variant<int, float>;
    static bool parse(const std::string& text, std::map<std::string, Value>& out, std::string& problem);

    // Writes the file if there are unsaved changes and the last write was at least
    // `minInterval` seconds of real time ago. Returns true when it wrote.
    bool maybeFlush(double nowRealSeconds, double minInterval = 0.25);
    // Writes now if there are unsaved changes. Returns false (and warns once) on I/O failure.
    bool flush();
    bool dirty() const { return dirty_; }
    int writes() const { return writes_; }

private:
    void close();
    void lockFolder();
    void removeStaleTemps();
    bool keepAside(const char* tag, bool move, const std::string& text, std::string& aside, std::string& why);
    void markDirty();
    const Value* find(const std::string& key) const;
    void set(const std::string& key, Value v);
    Value fit(const StoreRule& r, double v) const;

    std::string dir_;
    std::string path_;
    std::string tmpPath_;  // mkstemp's template, reset before each write
    std::vector<StoreRule> rules_;
    // In key order, the order the file lists them in.
    std::vector<std::pair<std::string, Value>> values_;
    std::string text_;  // the file's text, kept for its storage
    int lockFd_ = -1;
    bool saveOff_ = false;  // a corrupt file that could not be moved aside stays as it is
    bool dirty_ = false;
    bool warnedWrite_ = false;
    double lastFlush_ = -1e9;
    int writes_ = 0;
};

// The default data folder: $XDG_DATA_HOME/brunvale, else ~/.local/share/brunvale.
std::string defaultDataDir();

}  // namespace bv
