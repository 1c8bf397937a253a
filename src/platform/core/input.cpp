/*
 * Parses input scripts into packed events and turns those events, together with device reports,
 * into the input state of each frame. JSON text goes through a SAX parser and ready documents
 * through walk(), both into one ScriptReader, which checks each event as it closes and stores its
 * names once in a shared table. Input::beginFrame then ages the old state, applies queued events
 * and the script events that are due, and smooths the axes. Touches captured after that are left
 * out when finishFrame builds the visible list, so the calls must come in that order.
 */
#include "platform/core/input.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <type_traits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/core/file_read.h"
#include "platform/core/json_text.h"

namespace bv {
namespace {
struct KeyNameEntry {
    Key key;
    const char* name;
};
// Read in both directions, by keyFromName and keyName. A key without a row here cannot be used in
// a script.
constexpr KeyNameEntry kKeyNames[] = {
    {Key::Left, "left"},     {Key::Right, "right"},   {Key::Up, "up"},       {Key::Down, "down"},
    {Key::A, "a"},           {Key::D, "d"},           {Key::W, "w"},         {Key::S, "s"},
    {Key::Space, "space"},   {Key::Return, "return"}, {Key::Escape, "escape"}, {Key::Backspace, "backspace"},
    {Key::F11, "f11"},       {Key::F12, "f12"},       {Key::P, "p"},         {Key::R, "r"},
    {Key::Tab, "tab"},       {Key::F, "f"},           {Key::Pause, "pause"},
};
// A held key takes a third of a second to bring its axis from 0 to 1; a step of 0.02 s adds 0.06.
constexpr float kSensitivity = 3.0f;  // units per second towards a pressed key
constexpr float kGravity = 3.0f;      // units per second back to rest
}  // namespace

static_assert(sizeof(InputScript::Stored) == 16, "a script's event is 16 bytes");

// The match is exact, so "Left" is unknown. Key::None doubles as the failure result, which
// finishEvent reports as an unknown key name.
Key keyFromName(std::string_view name) {
    for (auto& e : kKeyNames)
        if (name == e.name) return e.key;
    return Key::None;
}

const char* keyName(Key k) {
    for (auto& e : kKeyNames)
        if (e.key == k) return e.name;
    return "none";
}

// Leaves `out` untouched when it returns false. Both spellings of cancelled are read, while toJson
// writes the one with two l's.
bool touchPhaseFromName(std::string_view n, TouchPhase& out) {
    if (n == "began") out = TouchPhase::Began;
    else if (n == "moved") out = TouchPhase::Moved;
    else if (n == "stationary") out = TouchPhase::Stationary;
    else if (n == "ended") out = TouchPhase::Ended;
    else if (n == "cancelled" || n == "canceled") out = TouchPhase::Canceled;
    else return false;
    return true;
}

namespace {

// The fields an event may have; any other field is ignored.
enum Field : int { FFrame, FTouch, FFinger, FPos, FPointer, FKey, FDown, FAxis, FValue, FPress, FSlider, FStick, FScreen, FFocus, FCount };
constexpr const char* kFieldNames[FCount] = {"frame", "touch", "finger", "pos",   "pointer", "key",    "down",
                                             "axis",  "value", "press",  "slider", "stick",  "screen", "focus"};

int fieldOf(std::string_view key) {
    for (int f = 0; f < FCount; ++f)
        if (key == kFieldNames[f]) return f;
    return -1;
}

// One field's value as the parser delivered it. Arrays keep their length and first two numbers.
struct Value {
    // Absent means the event did not give the field. Scalar stands for null and binary: the field
    // is present but fits no expected type, so "touch": null is an error and not a missing touch.
    enum Type : std::uint8_t { Absent, Scalar, Bool, Int, Unsigned, Float, String, Array, Object } type = Absent;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string s;
    // Counts every item, also those beyond the two kept in xy, so that [1, 2, 3] can be refused
    // for its length.
    int count = 0;
    bool numbers = true;
    float xy[2] = {0, 0};

    bool isInteger() const { return type == Int || type == Unsigned; }
    bool isNumber() const { return isInteger() || type == Float; }
    // As nlohmann's get<float>() converts the stored number.
    float asFloat() const { return type == Int ? float(i) : type == Unsigned ? float(u) : float(d); }
};

// Reads a stream of chars for the parser a block at a time.
class ReaderBuf : public std::streambuf {
public:
    explicit ReaderBuf(RegularFileReader& r) : r_(r) {}

protected:
    // The char is returned through to_int_type so that a byte of 0xFF is not mistaken for eof.
    // Read errors leave as exceptions from r_.read.
    int_type underflow() override {
        std::size_t n = r_.read(buf_, sizeof buf_);
        if (n == 0) return traits_type::eof();
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(buf_[0]);
    }

private:
    RegularFileReader& r_;
    char buf_[64 * 1024];
};

}  // namespace

// The SAX side of the parse: events are checked and packed as each one closes, the top-level
// fields other than "events" are built into a small object, everything else is skipped.
class ScriptReader {
public:
    // `bytes` only sizes the reservation: 230 bytes reserve 11 slots. `top` may be null; otherwise
    // its old content is replaced, and both it and `out` must outlive the reader.
    ScriptReader(InputScript& out, std::string src, nlohmann::json* top, std::size_t bytes)
        : out_(out), src_(std::move(src)), top_(top) {
        // No event is shorter than {"frame":0,"press":""} and a comma: room for them all is
        // reserved, and only the pages the events fill are ever touched.
        out_.events_.reserve(bytes / 23 + 1);
        if (top_) *top_ = nlohmann::json::object();
    }

    // Inside a value nothing is read from: a caller walking a tree of values need not go in.
    bool skipping() const { return skip_; }

    // To be called once the parse is over. beginFrame stops at the first event that is not yet
    // due, so frames must ascend; the stable sort keeps events of the same frame in written order,
    // which matters for a press followed by a release.
    void finish() {
        if (!sorted_)
            std::stable_sort(out_.events_.begin(), out_.events_.end(),
                             [](const InputScript::Stored& a, const InputScript::Stored& b) { return a.frame < b.frame; });
    }

    // SAX interface ----------------------------------------------------------
    bool null() { return scalar([](Value& v) { v.type = Value::Scalar; }, nullptr); }
    bool boolean(bool b) {
        return scalar([b](Value& v) { v.type = Value::Bool, v.b = b; }, [b] { return nlohmann::json(b); });
    }
    // The parser reports negative integers here and the others through number_unsigned, while a
    // document built in code may hold a non-negative number of this type too. That is why later
    // checks look at both types.
    bool number_integer(std::int64_t n) {
        return scalar([n](Value& v) { v.type = Value::Int, v.i = n; }, [n] { return nlohmann::json(n); });
    }
    bool number_unsigned(std::uint64_t n) {
        return scalar([n](Value& v) { v.type = Value::Unsigned, v.u = n; }, [n] { return nlohmann::json(n); });
    }
    bool number_float(double n, const std::string& text) {
        // As the document parser, which refuses a number too large for a double.
        if (!std::isfinite(n))
            throw std::runtime_error(src_ + ": not valid JSON: number overflow parsing '" + json_text::clip(text, 40) + "'");
        return scalar([n](Value& v) { v.type = Value::Float, v.d = n; }, [n] { return nlohmann::json(n); });
    }
    // Takes the text out of `s` by swapping instead of copying. This works because scalar() runs
    // either the setter or the maker for a value, not both; the maker would find the string
    // already emptied.
    bool string(std::string& s) {
        return scalar([&s](Value& v) { v.type = Value::String, v.s.swap(s); }, [&s] { return nlohmann::json(s); });
    }
    bool binary(nlohmann::json::binary_t&) { return scalar([](Value& v) { v.type = Value::Scalar; }, nullptr); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // A key is only noted here; the value that follows decides what to do with it. No key arrives
    // in InField, because open() skips an object nested in a field's array.
    bool key(std::string& k) {
        if (skip_) return true;
        if (!build_.empty()) {
            key_.swap(k);
        } else if (state_ == RootObject) {
            key_.swap(k);
        } else if (state_ == InEvent) {
            field_ = fieldOf(k);
        }
        return true;
    }
    // Throws instead of returning false, so the callers of sax_parse need not look at its result.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw std::runtime_error(src_ + ": not valid JSON: " + json_text::clip(e.what(), 240));
    }

private:
    // An object document goes Root, RootObject, Events; a bare array of events goes from Root
    // straight to Events. InField is entered only for a known field whose value is an array.
    enum State { Root, RootObject, Events, InEvent, InField, Done };

    // index_ counts the events already finished, so it is the position of the current one, and a
    // message reads like "events[2].finger: ...".
    std::string where() const { return src_ + ": events[" + std::to_string(index_) + "]"; }
    [[noreturn]] void fail(int field, const std::string& why) const {
        throw std::runtime_error(where() + "." + kFieldNames[field] + ": " + why);
    }

    // A scalar value wherever it stands.
    template <class SetValue, class MakeJson> bool scalar(SetValue set, MakeJson make) {
        if (skip_) return true;
        // While a top-level field is being built, values go into that tree and state_ stays at
        // RootObject.
        if (!build_.empty()) {
            if constexpr (std::is_same_v<MakeJson, std::nullptr_t>) add(nlohmann::json());
            else add(make());
            return true;
        }
        switch (state_) {
        case Root: throw std::runtime_error(src_ + ": \"events\" must be an array");
        case RootObject:
            if (key_ == "events") throw std::runtime_error(src_ + ": \"events\" must be an array");
            if (top_) {
                if constexpr (std::is_same_v<MakeJson, std::nullptr_t>) (*top_)[key_] = nullptr;
                else (*top_)[key_] = make();
            }
            break;
        case Events: throw std::runtime_error(where() + ": must be an object");
        case InEvent:
            if (field_ >= 0) {
                Value& v = fields_[field_];
                // Clears what a previous event or an earlier use of the same key left behind, so a
                // repeated key takes its last value: "finger":1,"finger":2 gives 2.
                v = Value();
                set(v);
            }
            break;
        case InField: {
            Value& v = fields_[field_];
            Value item;
            set(item);
            // For [10, "a", 3] this stores 10 in xy[0]; the string makes `numbers` false, and the
            // 3 arrives at count 2 and is only counted.
            if (item.isNumber() && v.count < 2) v.xy[v.count] = item.asFloat();
            v.numbers = v.numbers && item.isNumber();
            ++v.count;
            break;
        }
        case Done: break;
        }
        return true;
    }

    bool open(bool object) {
        // Counted even while skipping, since close() finds the end of a skipped value by its
        // depth. The root has depth 1.
        ++depth_;
        if (skip_) return true;
        if (!build_.empty()) {
            // A container is attached to its parent before it is filled, and build_ keeps its
            // address. Appending to an array may move its items, but only the innermost open
            // container grows, so no address in build_ points at an item being moved.
            build_.push_back(add(object ? nlohmann::json::object() : nlohmann::json::array()));
            return true;
        }
        switch (state_) {
        case Root:
            // The root may be the event array itself, in which case there are no top-level fields.
            state_ = object ? RootObject : Events;
            break;
        case RootObject:
            if (key_ == "events") {
                if (object) throw std::runtime_error(src_ + ": \"events\" must be an array");
                if (sawEvents_) throw std::runtime_error(src_ + ": \"events\" is given twice");
                sawEvents_ = true;
                state_ = Events;
            } else if (top_) {
                // A field given twice at the top level keeps the later value, as the assignment
                // below replaces the first.
                nlohmann::json& v = (*top_)[key_];
                v = object ? nlohmann::json::object() : nlohmann::json::array();
                build_.push_back(&v);
            } else {
                startSkip();
            }
            break;
        case Events:
            if (!object) throw std::runtime_error(where() + ": must be an object");
            state_ = InEvent;
            // Resetting the type alone is enough, because the rest of a Value is cleared when the
            // field is next set.
            for (Value& v : fields_) v.type = Value::Absent;
            field_ = -1;
            break;
        case InEvent:
            if (field_ < 0) {
                startSkip();
            } else if (object) {
                // The type is remembered though the content is skipped, so {"press":{}} is refused
                // as not being an object path and is not taken for an event without a press.
                fields_[field_] = Value();
                fields_[field_].type = Value::Object;
                startSkip();
            } else {
                fields_[field_] = Value();
                fields_[field_].type = Value::Array;
                state_ = InField;
            }
            break;
        case InField: {
            Value& v = fields_[field_];
            // A nested container counts as one item that is not a number. [1, [2]] therefore has
            // the right length for a position but is still refused.
            v.numbers = false;
            ++v.count;
            startSkip();
            break;
        }
        case Done: startSkip(); break;
        }
        return true;
    }

    bool close() {
        // The depth of the container that is ending, taken before the decrement so that it can be
        // compared with skipDepth_.
        const int closing = depth_--;
        if (skip_) {
            // Only the container that began the skip ends it. In {"events":[{"x":{"y":[]}}]} the
            // value of x opens at depth 4; the inner array closes at 5 and leaves the skip on,
            // then x closes at 4 and ends it.
            if (closing == skipDepth_) skip_ = false;
            return true;
        }
        if (!build_.empty()) {
            // Once the last container is popped, the next key belongs to the root object again.
            build_.pop_back();
            return true;
        }
        switch (state_) {
        case Root: break;
        case RootObject:
            // Only an object document can lack the array, so {} is an error while [] is an empty
            // script.
            if (!sawEvents_) throw std::runtime_error(src_ + ": missing \"events\" array");
            state_ = Done;
            break;
        case Events:
            // Depth 1 means the array was the whole document; inside a root object it closes at
            // depth 2 and further fields may follow.
            state_ = closing == 1 ? Done : RootObject;
            break;
        case InEvent:
            finishEvent();
            // Advanced after finishEvent, so that its errors name the event being checked.
            ++index_;
            state_ = Events;
            break;
        case InField: state_ = InEvent; break;
        case Done: break;
        }
        return true;
    }

    // Must run after open() has raised depth_, so that the recorded depth is that of the container
    // to skip.
    void startSkip() {
        skip_ = true;
        skipDepth_ = depth_;
    }

    // Adds a value to the top-level field being built; returns where it went.
    nlohmann::json* add(nlohmann::json v) {
        // Needs an open container in build_. For an object the last key says where the value goes;
        // nested keys may overwrite key_ because it is used as soon as its value arrives.
        nlohmann::json& parent = *build_.back();
        if (parent.is_object()) {
            nlohmann::json& slot = parent[key_];
            slot = std::move(v);
            return &slot;
        }
        parent.push_back(std::move(v));
        return &parent.back();
    }

    // Returns the index of `name` in the script's table, adding it on first use: "A", "B", "A"
    // give 0, 1, 0. The map makes its own copy of the key, so the string can then be moved into
    // the table; the caller's string is left without its text.
    std::uint32_t intern(std::string& name) {
        auto [it, added] = interned_.try_emplace(name, std::uint32_t(out_.names_.size()));
        if (added) out_.names_.push_back(std::move(name));
        return it->second;
    }

    // Checks the collected fields and appends one packed event. The event is stored only after all
    // checks of its kind have passed; a failure throws and ends the whole parse.
    void finishEvent() {
        using Event = InputScript::Event;
        const Value& frame = fields_[FFrame];
        if (!frame.isInteger() || (frame.type == Value::Int && frame.i < 0) ||
            (frame.type == Value::Unsigned && frame.u > InputScript::kLastFrame))
            fail(FFrame, "must be a non-negative integer up to " + std::to_string(InputScript::kLastFrame));
        InputScript::Stored ev;
        ev.frame = std::uint32_t(frame.type == Value::Int ? std::uint64_t(frame.i) : frame.u);
        // True for null as well, so a field with a null value still selects the event's kind and
        // is then refused.
        auto has = [&](int f) { return fields_[f].type != Value::Absent; };
        auto readPos = [&](int f) {
            const Value& p = fields_[f];
            if (p.type == Value::Absent) fail(f, "missing");
            if (p.type != Value::Array || p.count != 2 || !p.numbers) fail(f, "must be [x, y] in pixels");
            ev.u.pos.x = p.xy[0];
            ev.u.pos.y = p.xy[1];
        };
        auto number = [&](int f) {
            if (fields_[f].type == Value::Absent || !fields_[f].isNumber()) fail(f, "must be a number");
            return fields_[f].asFloat();
        };
        auto name = [&](int f, const char* why) {
            if (fields_[f].type != Value::String) fail(f, why);
            return intern(fields_[f].s);
        };
        // The first field present in this order decides the kind, and fields of other kinds are
        // not looked at: an event with both "key" and "press" is a key event.
        if (has(FTouch)) {
            ev.kind = Event::TouchEv;
            TouchPhase phase{};
            if (fields_[FTouch].type != Value::String || !touchPhaseFromName(fields_[FTouch].s, phase))
                fail(FTouch, "must be began, moved, stationary, ended or cancelled");
            ev.code = std::uint8_t(phase);
            // The finger is optional; without it aux keeps the value Stored starts with.
            if (has(FFinger)) {
                const Value& f = fields_[FFinger];
                if (!f.isInteger() || (f.type == Value::Int && (f.i < InputScript::kMinFinger || f.i > InputScript::kMaxFinger)) ||
                    (f.type == Value::Unsigned && f.u > std::uint64_t(InputScript::kMaxFinger)))
                    fail(FFinger, "must be an integer from " + std::to_string(InputScript::kMinFinger) + " to " +
                                      std::to_string(InputScript::kMaxFinger));
                ev.aux = std::int16_t(f.type == Value::Int ? f.i : std::int64_t(f.u));
            }
            readPos(FPos);
        } else if (has(FPointer)) {
            ev.kind = Event::PointerEv;
            // "held" and "move" share one code, so a script written back by toJson says "held" for
            // both.
            const std::string st = fields_[FPointer].type == Value::String ? fields_[FPointer].s : "";
            if (st == "down") ev.code = 0;
            else if (st == "held" || st == "move") ev.code = 1;
            else if (st == "up") ev.code = 2;
            else fail(FPointer, "must be down, held or up");
            readPos(FPos);
        } else if (has(FKey)) {
            ev.kind = Event::KeyEv;
            // A value that is not a string ends in the same error as an unknown name.
            Key k = fields_[FKey].type == Value::String ? keyFromName(fields_[FKey].s) : Key::None;
            if (k == Key::None) fail(FKey, "unknown key name");
            ev.code = std::uint8_t(k);
            // There is no default: a key event must say whether the key goes down or up.
            if (fields_[FDown].type != Value::Bool) fail(FDown, "must be true or false");
            ev.aux = fields_[FDown].b;
        } else if (has(FAxis)) {
            ev.kind = Event::AxisEv;
            ev.u.named.name = name(FAxis, "must be an axis name");
            // Out-of-range values are pulled in and not refused, so 2.5 becomes 1. A slider's
            // value is stored without such a limit.
            ev.u.named.value = std::clamp(number(FValue), -1.0f, 1.0f);
        } else if (has(FPress)) {
            ev.kind = Event::PressEv;
            ev.u.named.name = name(FPress, "must be an object path");
        } else if (has(FSlider)) {
            ev.kind = Event::SliderEv;
            ev.u.named.name = name(FSlider, "must be an object path");
            ev.u.named.value = number(FValue);
        } else if (has(FStick)) {
            ev.kind = Event::StickEv;
            readPos(FStick);
            // Each coordinate is bounded on its own, so [1, 1] passes although it is longer than
            // 1.
            if (!(std::fabs(ev.u.pos.x) <= 1 && std::fabs(ev.u.pos.y) <= 1)) fail(FStick, "must be [x, y] within -1..1");
        } else if (has(FScreen)) {
            ev.kind = Event::ScreenEv;
            readPos(FScreen);
            const float w = ev.u.pos.x, h = ev.u.pos.y;
            // Written as a negated condition so that a comparison with NaN also ends in the error.
            // Fractions such as 1280.5 are accepted.
            if (!(w >= 1 && h >= 1 && w <= 16384 && h <= 16384))
                fail(FScreen, "must be [width, height] in pixels, 1 to 16384");
        } else if (has(FFocus)) {
            ev.kind = Event::FocusEv;
            if (fields_[FFocus].type != Value::Bool) fail(FFocus, "must be true or false");
            ev.aux = fields_[FFocus].b;
        } else {
            throw std::runtime_error(where() + ": needs one of touch, pointer, key, axis, press, slider, stick, screen, focus");
        }
        // Comparing neighbours is enough, because a list that is out of order has at least one
        // step down. For frames 1, 4, 2 the flag falls at the 2.
        if (!out_.events_.empty() && ev.frame < out_.events_.back().frame) sorted_ = false;
        out_.events_.push_back(ev);
    }

    InputScript& out_;
    const std::string src_;
    nlohmann::json* top_;
    State state_ = Root;
    int depth_ = 0;
    bool sawEvents_ = false;
    std::size_t index_ = 0;
    std::string key_;  // the last key of the top level, or of the field being built
    int field_ = -1;   // the event's field whose value comes next; -1: one to ignore
    std::array<Value, FCount> fields_;
    bool skip_ = false;
    int skipDepth_ = 0;
    // The path of open containers from the top-level field being built to the innermost one; empty
    // when nothing is being built.
    std::vector<nlohmann::json*> build_;
    // Needed only while parsing; the script keeps the names and refers to them by index.
    std::unordered_map<std::string, std::uint32_t> interned_;
    bool sorted_ = true;
};

// Parses the file as it streams in: the parser pulls chars from the stream, the stream pulls
// blocks through ReaderBuf, and each finished event goes into s. The file's size at opening serves
// only to reserve room.
InputScript InputScript::load(const std::string& path, nlohmann::json* top) {
    RegularFileReader file(path, file_caps::kInputScript, "input script");
    ReaderBuf buf(file);
    std::istream in(&buf);
    InputScript s;
    ScriptReader reader(s, json_text::clip(path, 200), top, file.sizeAtOpen());
    nlohmann::json::sax_parse(in, &reader);
    reader.finish();
    return s;
}

// Works as load() does on text already in memory; `src` is the name that opens the error messages.
InputScript InputScript::parseText(std::string_view text, const std::string& src, nlohmann::json* top) {
    InputScript s;
    ScriptReader reader(s, src, top, text.size());
    nlohmann::json::sax_parse(text, &reader);
    reader.finish();
    return s;
}

namespace {

// Feeds a parsed document to the reader as the parser would have. It goes into a value only
// while the reader reads from it, so its depth is the reader's, whatever the document's.
void walk(const nlohmann::json& v, ScriptReader& r) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::object:
        r.start_object(v.size());
        // start_object may have begun a skip, for instance for a field the reader ignores.
        // end_object is still called below, since it ends that skip.
        if (!r.skipping()) {
            for (auto it = v.begin(); it != v.end(); ++it) {
                // Copied because the reader swaps text out of the strings it is given and the
                // document is const.
                std::string k = it.key();
                r.key(k);
                walk(*it, r);
            }
        }
        r.end_object();
        break;
    case T::array:
        r.start_array(v.size());
        if (!r.skipping())
            for (const auto& x : v) walk(x, r);
        r.end_array();
        break;
    case T::string: {
        std::string s = v.get<std::string>();
        r.string(s);
        break;
    }
    case T::boolean: r.boolean(v.get<bool>()); break;
    case T::number_integer: r.number_integer(v.get<std::int64_t>()); break;
    case T::number_unsigned: r.number_unsigned(v.get<std::uint64_t>()); break;
    // A parsed document no longer has the number's text, so none can be quoted in an overflow
    // error.
    case T::number_float: r.number_float(v.get<double>(), std::string()); break;
    case T::binary: {
        nlohmann::json::binary_t b = v.get_binary();
        r.binary(b);
        break;
    }
    case T::null:
    case T::discarded: r.null(); break;
    }
}

}  // namespace

// Accepts an object with "events" or a bare array; other top-level fields are dropped. `list` is
// only a guess for the reservation, and walk() reports a wrong shape. The contains() test comes
// first because a const document cannot be indexed by a key it lacks.
InputScript InputScript::parse(const nlohmann::json& root, const std::string& src) {
    InputScript s;
    const nlohmann::json* list = root.is_object() && root.contains("events") ? &root["events"] : &root;
    // Multiplied by the divisor the constructor uses, so 10 events reserve 11 slots.
    ScriptReader reader(s, src, nullptr, list->is_array() ? list->size() * 23 : 0);
    walk(root, reader);
    reader.finish();
    return s;
}

// Unpacks one stored event; `i` must be below size(). What code and aux mean depends on the kind:
// aux is the finger of a touch but the down state of a key or focus event. Named events copy their
// text out of the shared table.
InputScript::Event InputScript::event(std::size_t i) const {
    const Stored& s = events_[i];
    Event e;
    e.frame = s.frame;
    e.kind = Event::Kind(s.kind);
    switch (e.kind) {
    case Event::TouchEv:
        e.phase = TouchPhase(s.code);
        e.finger = s.aux;
        e.pos = {s.u.pos.x, s.u.pos.y};
        break;
    case Event::PointerEv:
        e.pointerState = s.code;
        e.pos = {s.u.pos.x, s.u.pos.y};
        break;
    case Event::KeyEv:
        e.key = Key(s.code);
        e.down = s.aux != 0;
        break;
    case Event::AxisEv:
    case Event::PressEv:
    case Event::SliderEv:
        e.name = names_[s.u.named.name];
        e.value = s.u.named.value;
        break;
    case Event::StickEv:
    case Event::ScreenEv: e.pos = {s.u.pos.x, s.u.pos.y}; break;
    case Event::FocusEv: e.down = s.aux != 0; break;
    }
    return e;
}

// Writes a bare array in the form parse() reads, with one kind field for each event. The phase
// names are indexed by the enum's value, so their order must follow TouchPhase.
nlohmann::json InputScript::toJson(const std::vector<Event>& events) {
    static const char* const kPhases[] = {"began", "moved", "stationary", "ended", "cancelled"};
    static const char* const kPointer[] = {"down", "held", "up"};
    nlohmann::json out = nlohmann::json::array();
    for (const Event& e : events) {
        nlohmann::json j = {{"frame", e.frame}};
        const nlohmann::json pos = {e.pos.x, e.pos.y};
        switch (e.kind) {
        case Event::TouchEv:
            j["touch"] = kPhases[int(e.phase)];
            j["finger"] = e.finger;
            j["pos"] = pos;
            break;
        case Event::PointerEv:
            // Clamped because a caller may build an Event with a state outside the table.
            j["pointer"] = kPointer[std::clamp(e.pointerState, 0, 2)];
            j["pos"] = pos;
            break;
        case Event::KeyEv:
            j["key"] = keyName(e.key);
            j["down"] = e.down;
            break;
        case Event::AxisEv:
            j["axis"] = e.name;
            j["value"] = e.value;
            break;
        case Event::PressEv: j["press"] = e.name; break;
        case Event::SliderEv:
            j["slider"] = e.name;
            j["value"] = e.value;
            break;
        case Event::StickEv: j["stick"] = pos; break;
        case Event::ScreenEv: j["screen"] = pos; break;
        case Event::FocusEv: j["focus"] = e.down; break;
        }
        out.push_back(std::move(j));
    }
    return out;
}

// Room is set aside up front, so the usual number of touches and events does not allocate during
// play.
Input::Input() {
    touches_.reserve(16);
    visible_.reserve(16);
    uiActions_.reserve(8);
    queue_.reserve(64);
}

// Releases everything held down and drops what is waiting. The script and its position, the
// recording and the last pointer position stay as they are.
void Input::reset() {
    keys_.fill(false);
    down_.fill(false);
    pendingDown_.fill(false);
    axes_ = {};
    stick_ = {};
    touches_.clear();
    visible_.clear();
    pointerCaptured_ = false;
    pointerDown_ = pointerHeld_ = pointerUp_ = false;
    pendingPointerDown_ = pendingPointerUp_ = false;
    uiActions_.clear();
    queue_.clear();
}

// Takes a key report between frames. Only a change from up to down counts as a press, so a
// repeated down adds none. The press waits in pendingDown_ for beginFrame, so a key tapped and
// released between two frames is still seen as pressed.
void Input::keyEvent(Key k, bool down) {
    if (k == Key::None || k == Key::Count) return;
    if (down && !keys_[int(k)]) pendingDown_[int(k)] = true;
    keys_[int(k)] = down;
}

// Called by devices between frames and by apply() inside beginFrame; inBeginFrame_ tells the two
// apart. `reported` marks a device's change that the coming frame has yet to see, which keeps
// beginFrame from ageing it too early.
void Input::touchEvent(int finger, TouchPhase phase, Vec2 pos) {
    for (auto& t : touches_) {
        if (t.fingerId != finger) continue;
        // A device's first report since the last frame began: that frame saw the touch's phase
        // and movement, so they start afresh for the coming one, as the frame boundary does.
        if (!t.reported && !inBeginFrame_) {
            t.phase = TouchPhase::Stationary;
            t.deltaPosition = {};
        }
        if (!inBeginFrame_) t.reported = true;
        // Summed over all reports before the frame: moves of 3 and 4 pixels give 7.
        t.deltaPosition += pos - t.position;
        t.position = pos;
        // A touch that began this frame reports Began even if it also moved.
        if (t.phase != TouchPhase::Began || phase == TouchPhase::Ended || phase == TouchPhase::Canceled)
            t.phase = phase;
        return;
    }
    // The end of a touch that is not in the list changes nothing.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Canceled) return;
    Touch t;
    t.fingerId = finger;
    // A finger not seen before starts as Began even if its first report says moved.
    t.phase = TouchPhase::Began;
    t.position = pos;
    t.reported = !inBeginFrame_;
    touches_.push_back(t);
}

// State 0 is down and 2 is up; any other only moves the pointer. The two pending flags are
// separate, so a click that starts and ends between frames gives both a press and a release in the
// next one.
void Input::pointerEvent(int state, Vec2 pos) {
    pointerPos_ = pos;
    if (state == 0) {
        pendingPointerDown_ = true;
        pointerHeld_ = true;
    } else if (state == 2) {
        pendingPointerUp_ = true;
        pointerHeld_ = false;
    }
}

// Zero lifts the override and gives the axis back to keys and stick. Names other than the two axes
// are ignored.
void Input::setAxisOverride(std::string_view name, float v) {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0) return;
    axes_[std::size_t(i)].override = v;
    axes_[std::size_t(i)].overridden = v != 0.0f;
}

// Opposite keys cancel out and two keys for the same direction count once: Right with D gives 1,
// Right with A gives 0.
float Input::rawKeys(int axis) const {
    float v = 0;
    if (axis == 0) {
        if (keys_[int(Key::Right)] || keys_[int(Key::D)]) v += 1;
        if (keys_[int(Key::Left)] || keys_[int(Key::A)]) v -= 1;
    } else {
        if (keys_[int(Key::Up)] || keys_[int(Key::W)]) v += 1;
        if (keys_[int(Key::Down)] || keys_[int(Key::S)]) v -= 1;
    }
    return v;
}

// Runs once at the start of a frame. Old transitions are ended first, then events are applied, and
// the pointer edges and axes are worked out last so that they include this frame's events.
void Input::beginFrame(std::uint64_t frame, float dt) {
    // Last frame's transitions end; touches that ended leave. What a device reported after the
    // last frame's updates (a touch that landed, moved or lifted) is this frame's to see.
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [](const Touch& t) {
                                      return !t.reported &&
                                             (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled);
                                  }),
                   touches_.end());
    for (auto& t : touches_) {
        if (!t.reported) {
            t.phase = TouchPhase::Stationary;
            t.deltaPosition = {};
        }
        // Cleared for the next frame: unless a device reports the touch again, the next call makes
        // it Stationary, or removes it if it has ended.
        t.reported = false;
    }
    // The interface keeps the pointer from the press to the frame that handles its release; a
    // release that a device delivered before this frame is still to be handled.
    if (pointerUp_ || (!pointerHeld_ && !pendingPointerUp_)) pointerCaptured_ = false;
    // Replaces the whole array, which ends last frame's presses. It has to come before the events
    // below, because apply() adds their presses to down_ directly.
    down_ = pendingDown_;
    pendingDown_.fill(false);
    inBeginFrame_ = true;
    // The devices' events since the last frame, then the script's for this one.
    for (InputScript::Event& e : queue_) {
        // Stamped with the frame that really sees the event, so that a recording plays it back on
        // the same one.
        e.frame = frame;
        apply(e);
    }
    queue_.clear();
    // Events of frames that were passed over are caught up here, in order. The loop relies on the
    // script being sorted by frame.
    while (scriptPos_ < script_.size() && script_.frameAt(scriptPos_) <= frame) {
        apply(script_.event(scriptPos_++));
        // apply() has just appended the event; one written for frame 3 but applied in frame 5 is
        // recorded as 5.
        if (recording_) recorded_.back().frame = frame;
    }
    inBeginFrame_ = false;
    // Taken over after the script has run, so a scripted press shows in its own frame.
    pointerDown_ = pendingPointerDown_;
    pointerUp_ = pendingPointerUp_;
    pendingPointerDown_ = pendingPointerUp_ = false;
    for (int i = 0; i < 2; ++i) {
        Axis& a = axes_[std::size_t(i)];
        float raw = rawKeys(i);
        if (raw != 0) {
            // With value 0.6 and the opposite key held, the product is negative, so the axis drops
            // to 0 first; a dt of 0.1 then brings it to -0.3.
            if (raw * a.value < 0) a.value = 0;  // snap on reversal
            a.value = mathf::moveTowards(a.value, raw, kSensitivity * dt);
        } else {
            a.value = mathf::moveTowards(a.value, 0.0f, kGravity * dt);
        }
    }
}

// Carries out one queued or scripted event. It is recorded before it is handled, so events that
// have no effect are recorded too.
void Input::apply(const InputScript::Event& e) {
    if (recording_) recorded_.push_back(e);
    switch (e.kind) {
    case InputScript::Event::TouchEv: touchEvent(e.finger, e.phase, e.pos); break;
    case InputScript::Event::PointerEv: pointerEvent(e.pointerState, e.pos); break;
    case InputScript::Event::KeyEv:
        if (e.key == Key::None || e.key == Key::Count) break;
        // Set in down_ and not through keyEvent, whose pending press would show only in the next
        // frame.
        if (e.down && !keys_[int(e.key)]) down_[int(e.key)] = true;
        keys_[int(e.key)] = e.down;
        break;
    case InputScript::Event::AxisEv: setAxisOverride(e.name, e.value); break;
    case InputScript::Event::PressEv: uiActions_.push_back({UiAction::Press, e.name, 0}); break;
    case InputScript::Event::SliderEv: uiActions_.push_back({UiAction::SetSlider, e.name, e.value}); break;
    // beginFrame does not clear the stick, so a position holds over the following frames until it
    // is changed.
    case InputScript::Event::StickEv: stick_ = e.pos; break;
    case InputScript::Event::ScreenEv:
    case InputScript::Event::FocusEv:
        // Screen and focus changes are passed on to the handler; without one they have no effect
        // here.
        if (system_) system_(e);
        break;
    }
}

// Marks the touch so that finishFrame hides it. beginFrame leaves the mark in place, so one
// capture lasts while the touch stays in the list.
void Input::captureTouch(int fingerId) {
    for (auto& t : touches_)
        if (t.fingerId == fingerId) t.captured = true;
}

// Rebuilds the list as copies, so it has to run after the frame's captures; a touch captured later
// stays visible until the next call.
void Input::finishFrame() {
    visible_.clear();
    for (auto& t : touches_)
        if (!t.captured) visible_.push_back(t);
}

// A held input or an unknown name gives 0, even under an override. Next comes the override, then
// whichever of stick and smoothed keys is further from 0: stick -0.8 against keys 0.5 gives -0.8.
// On a tie the keys win.
float Input::getAxis(std::string_view name) const {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0 || held_) return 0;
    const Axis& a = axes_[std::size_t(i)];
    if (a.overridden) return a.override;
    float s = i == 0 ? stick_.x : stick_.y;
    if (std::fabs(s) > std::fabs(a.value)) return s;
    return a.value;
}

// Follows the same order as getAxis but uses the keys without smoothing, so they count as -1, 0 or
// 1 at once. With the stick at 0.5 and Right just pressed the result is 1.
float Input::getAxisRaw(std::string_view name) const {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0 || held_) return 0;
    const Axis& a = axes_[std::size_t(i)];
    if (a.overridden) return a.override;
    float s = i == 0 ? stick_.x : stick_.y;
    float k = rawKeys(i);
    return std::fabs(s) > std::fabs(k) ? s : k;
}

}  // namespace bv

