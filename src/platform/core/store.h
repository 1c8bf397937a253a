#pragma once
// The persistent store: integers and floats under text keys, kept in one JSON file.
//
// Every read and write goes to an in-memory cache. Changes are flushed at most a few times
// per second (see `maybeFlush`) and at exit, always by writing a temporary file, syncing it
// and renaming it over the old one, so the file on disk is always whole. Neither a flush nor
// a new key of up to 15 characters allocates once the store is open (up to kRoomForKeys keys).
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bv {

class Store {
public:
    static constexpr std::size_t kRoomForKeys = 64;

    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens `dir`/prefs.json (creating the folder). A corrupt file is moved aside as
    // prefs.json.corrupt-<unix time>, one warning is printed, and the store starts empty.
    // An empty `dir` keeps the store in memory only (tests).
    void open(const std::string& dir);
    const std::string& path() const { return path_; }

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
    void markDirty();
    const Value* find(const std::string& key) const;
    void set(const std::string& key, Value v);

    std::string dir_;
    std::string path_;
    std::string tmpPath_;
    // In key order, the order the file lists them in.
    std::vector<std::pair<std::string, Value>> values_;
    std::string text_;  // the file's text, kept for its storage
    bool dirty_ = false;
    bool warnedWrite_ = false;
    double lastFlush_ = -1e9;
    int writes_ = 0;
};

// The default data folder: $XDG_DATA_HOME/brunvale, else ~/.local/share/brunvale.
std::string defaultDataDir();

}  // namespace bv
