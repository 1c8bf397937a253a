#include "platform/core/store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/core/json_text.h"
#include "platform/core/log.h"

namespace bv {
namespace fs = std::filesystem;

std::string defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/brunvale";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/brunvale";
}

namespace {
bool keyLess(const std::pair<std::string, Store::Value>& a, const std::string& key) { return a.first < key; }
}  // namespace

Store::Store() {
    values_.reserve(kRoomForKeys);
    text_.reserve(64 * kRoomForKeys);
}

Store::~Store() { flush(); }

void Store::open(const std::string& dir) {
    values_.clear();
    dirty_ = false;
    dir_ = dir;
    path_.clear();
    tmpPath_.clear();
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    path_ = (fs::path(dir) / "prefs.json").string();
    tmpPath_ = path_ + ".tmp";
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // first run
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    std::string problem;
    std::map<std::string, Value> loaded;
    if (parse(ss.str(), loaded, problem)) {
        for (auto& [k, v] : loaded) values_.emplace_back(k, v);
        return;
    }
    std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
    fs::rename(path_, aside, ec);
    log::warnAlways(path_ + " is unreadable (" + problem + "); kept it as " + aside + " and started from defaults");
}

bool Store::parse(const std::string& text, std::map<std::string, Value>& out, std::string& problem) {
    try {
        auto j = nlohmann::json::parse(text);
        if (!j.is_object()) throw std::runtime_error("the top level is not an object");
        for (auto& [k, v] : j.items()) {
            if (v.is_number_integer()) {
                if (v.is_number_unsigned() ? v.get<unsigned long long>() > INT32_MAX
                                           : (v.get<long long>() < INT32_MIN || v.get<long long>() > INT32_MAX))
                    throw std::runtime_error("key '" + k + "' is out of range");
                out[k] = int(v.get<long long>());
            } else if (v.is_number_float()) {
                double d = v.get<double>();
                if (!std::isfinite(float(d))) throw std::runtime_error("key '" + k + "' is out of range");
                out[k] = float(d);
            } else {
                throw std::runtime_error("key '" + k + "' holds " + std::string(v.type_name()) + ", not a number");
            }
        }
        return true;
    } catch (const std::exception& e) {
        problem = e.what();
        out.clear();
        return false;
    }
}

const Store::Value* Store::find(const std::string& key) const {
    auto it = std::lower_bound(values_.begin(), values_.end(), key, keyLess);
    return it != values_.end() && it->first == key ? &it->second : nullptr;
}

void Store::set(const std::string& key, Value v) {
    auto it = std::lower_bound(values_.begin(), values_.end(), key, keyLess);
    if (it != values_.end() && it->first == key)
        it->second = v;
    else
        values_.emplace(it, key, v);
    markDirty();
}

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
    const Value* v = find(key);
    if (v && std::holds_alternative<int>(*v) && std::get<int>(*v) == value) return;
    set(key, value);
}

void Store::setFloat(const std::string& key, float value) {
    if (!std::isfinite(value)) return;  // JSON cannot hold it; the old value stays
    const Value* v = find(key);
    if (v && std::holds_alternative<float>(*v) && std::get<float>(*v) == value) return;
    set(key, value);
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

bool Store::maybeFlush(double now, double minInterval) {
    if (!dirty_ || now - lastFlush_ < minInterval) return false;
    lastFlush_ = now;
    return flush();
}

bool Store::flush() {
    if (!dirty_) return true;
    if (path_.empty()) {
        dirty_ = false;
        return true;
    }
    // As a json object's dump(2) lays it out, plus a line end.
    std::string& text = text_;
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
    const std::string& tmp = tmpPath_;
    auto fail = [&](const char* what) {
        if (!warnedWrite_) log::warnAlways(std::string("cannot save ") + path_ + ": " + what + ": " + std::strerror(errno));
        warnedWrite_ = true;
        ::unlink(tmp.c_str());
        return false;
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("open");
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return fail("write");
        }
        p += n;
        left -= std::size_t(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("fsync");
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path_.c_str()) != 0) return fail("rename");
    // Make the rename itself durable.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    dirty_ = false;
    ++writes_;
    return true;
}

}  // namespace bv
