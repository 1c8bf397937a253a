/*
 * Turns JSON values into typed component fields and event calls, and keeps the table of component
 * types by name. readStruct matches each key to a FieldInfo, whose reader fills the member and
 * throws FieldError when the value does not fit; outer levels put their key or index in front of
 * the message. References to objects and components go through a RefResolver, which decides when a
 * path is looked up. An Event holds its component type and operation from the time it is read, and
 * invoke finds the actual component on each call. setField and callOp do the same work by name on
 * a single live component.
 */
#include "platform/core/reflect.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/core/json_text.h"
#include "platform/core/scene.h"

namespace bv {
namespace {
// The table is built on the first call, so types can be registered while other static objects are
// still being set up. The transparent comparison lets a string_view be looked up without making a
// string.
std::map<std::string, const ComponentType*, std::less<>>& typeTable() {
    static std::map<std::string, const ComponentType*, std::less<>> t;
    return t;
}

std::string kindOf(const Json& j) { return j.type_name(); }

using json_text::clip;

[[noreturn]] void bad(const std::string& what, const Json& j) {
    throw FieldError("expected " + what + ", got " + kindOf(j) + " " + json_text::brief(j));
}

// A number that a float holds: 1e39 would become infinity.
float number(const Json& j, const char* what) {
    if (!j.is_number()) bad(what, j);
    double d = j.get<double>();
    // Written as a negated test so that NaN, which fails every comparison, is refused along with
    // values that are too large.
    if (!(std::fabs(d) <= double(FLT_MAX))) bad(std::string(what) + " within the range of a float", j);
    return float(d);
}
}  // namespace

// Keeps a pointer, so `t` must outlive the table's use. A second type with the same name replaces
// the first.
void registerComponentType(const ComponentType& t) { typeTable()[t.name] = &t; }

// The bound itself is refused, and so is NaN, as it does not compare above anything. With a
// minimum of 0, a value of -1 gives "must be above 0, got -1".
void Above::operator()(float v) const {
    if (v > min) return;
    auto number = [](float x) {
        std::string t;
        json_text::appendDouble(t, x);
        // Drops the ".0" that appendDouble puts on whole numbers, so "12.0" reads "12" in the
        // message.
        if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        return t;
    };
    throw FieldError("must be above " + number(min) + ", got " + number(v));
}

const ComponentType* findComponentType(std::string_view name) {
    auto it = typeTable().find(name);
    return it == typeTable().end() ? nullptr : it->second;
}

std::vector<std::string> componentTypeNames() {
    std::vector<std::string> names;
    for (const auto& [name, type] : typeTable()) names.push_back(name);
    return names;
}

const FieldInfo* ComponentType::field(std::string_view n) const {
    for (auto& f : fields)
        if (f.name == n) return &f;
    return nullptr;
}

const OpInfo* ComponentType::op(std::string_view n) const {
    // Later entries (a derived type's own) win over inherited ones.
    for (auto it = ops.rbegin(); it != ops.rend(); ++it)
        if (it->name == n) return &*it;
    return nullptr;
}

// Types are compared by address, so each type needs a single ComponentType object that its derived
// types' `base` points to.
bool ComponentType::isA(const ComponentType& other) const {
    for (const ComponentType* t = this; t; t = t->base)
        if (t == &other) return true;
    return false;
}

Component* findComponentOn(GameObject* o, const ComponentType& t) { return o ? o->getComponent(t) : nullptr; }

void readField(bool& v, const Json& j) {
    if (!j.is_boolean()) bad("a boolean", j);
    v = j.get<bool>();
}
void readField(int& v, const Json& j) {
    if (!j.is_number_integer()) bad("an integer", j);
    // Signed and unsigned values are checked apart: an unsigned value above the int64 range could
    // turn negative if read as int64 and slip under the limit. 3000000000 is refused here instead
    // of wrapping in the int.
    bool fits = j.is_number_unsigned() ? j.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                       : j.get<std::int64_t>() >= INT_MIN && j.get<std::int64_t>() <= INT_MAX;
    if (!fits) bad("an integer from -2147483648 to 2147483647", j);
    v = j.get<int>();
}
void readField(float& v, const Json& j) { v = number(j, "a number"); }
void readField(double& v, const Json& j) {
    if (!j.is_number()) bad("a number", j);
    v = j.get<double>();
}
void readField(std::string& v, const Json& j) {
    if (!j.is_string()) bad("a string", j);
    v = j.get<std::string>();
}
void readField(Vec2& v, const Json& j) {
    if (!j.is_array() || j.size() != 2) bad("[x, y]", j);
    v = {number(j[0], "[x, y] of numbers"), number(j[1], "[x, y] of numbers")};
}
void readField(Vec3& v, const Json& j) {
    if (!j.is_array() || j.size() != 3) bad("[x, y, z]", j);
    v = {number(j[0], "[x, y, z] of numbers"), number(j[1], "[x, y, z] of numbers"),
         number(j[2], "[x, y, z] of numbers")};
}
// Takes either three Euler angles or an object with "w", where a missing x, y or z counts as 0;
// {"w": 1} is no rotation. The result is normalized, so the four numbers need not have unit
// length.
void readField(Quat& v, const Json& j) {
    if (j.is_array() && j.size() == 3) {
        Vec3 e;
        readField(e, j);
        v = Quat::euler(e);
        return;
    }
    if (j.is_object() && j.contains("w")) {
        v = Quat{number(j.value("x", Json(0)), "x"), number(j.value("y", Json(0)), "y"),
                 number(j.value("z", Json(0)), "z"), number(j["w"], "w")}
                .normalized();
        return;
    }
    bad("Euler angles [x, y, z] in degrees", j);
}
void readField(Color& v, const Json& j) {
    if (j.is_string()) {
        std::string s = j.get<std::string>();
        if (!s.empty() && s[0] == '#') s.erase(0, 1);
        if (s.size() != 6 && s.size() != 8) bad("a colour \"#rrggbb\" or \"#rrggbbaa\"", j);
        // Digits are checked first because stoi also accepts signs and leading spaces, and throws
        // its own exception type rather than a FieldError.
        for (char c : s)
            if (!std::isxdigit(static_cast<unsigned char>(c))) bad("a colour \"#rrggbb\" or \"#rrggbbaa\"", j);
        // Reads the two digits at `i` as 0 to 255 and scales them to 0 to 1: "#ff8000" gives 1,
        // about 0.502 and 0, with alpha 1 as no fourth pair is present.
        auto byte = [&](int i) { return float(std::stoi(s.substr(std::size_t(i), 2), nullptr, 16)) / 255.0f; };
        v = Color{byte(0), byte(2), byte(4), s.size() == 8 ? byte(6) : 1.0f};
        return;
    }
    if (!j.is_array() || (j.size() != 3 && j.size() != 4)) bad("a colour [r, g, b(, a)]", j);
    v = Color{number(j[0], "colour numbers"), number(j[1], "colour numbers"), number(j[2], "colour numbers"),
              j.size() == 4 ? number(j[3], "colour numbers") : 1.0f};
}

std::size_t arraySize(const Json& j) {
    if (!j.is_array()) bad("an array", j);
    return j.size();
}

// `count` is set before the first element is read, so it holds the full size even when `each`
// throws part way. An error in the third element starts with "[2]: ".
void readArray(const Json& j, std::size_t& count, const std::function<void(std::size_t, const Json&)>& each) {
    if (!j.is_array()) bad("an array", j);
    count = j.size();
    for (std::size_t i = 0; i < j.size(); ++i) {
        try {
            each(i, j[i]);
        } catch (const FieldError& e) {
            throw FieldError("[" + std::to_string(i) + "]: " + e.what());
        }
    }
}

// Keys missing from the JSON leave their members as they were, while an unknown key is an error.
// Members read before a failure keep their new values.
void readStruct(void* self, const std::vector<FieldInfo>& fields, const char* typeName, const Json& j,
                GameObject* owner, RefResolver& refs) {
    if (!j.is_object()) bad(std::string("an object of ") + typeName + " fields", j);
    for (auto& [k, val] : j.items()) {
        const FieldInfo* f = nullptr;
        for (auto& fi : fields)
            if (fi.name == k) f = &fi;
        if (!f) throw FieldError(std::string("unknown field '") + clip(k) + "' of " + typeName);
        try {
            f->read(self, val, owner, refs);
        } catch (const FieldError& e) {
            // Nested readers each add their part, so a message grows from the inside out, as in
            // "points: [2]: expected [x, y], got ...".
            throw FieldError(k + ": " + e.what());
        }
    }
}

void FieldCodec<GameObject*>::read(GameObject*& v, const Json& j, GameObject* owner, RefResolver& refs) {
    if (j.is_null()) {
        v = nullptr;
        return;
    }
    if (!j.is_string()) bad("an object path string", j);
    std::string path = j.get<std::string>();
    // The address of the member is kept until the deferred lookup runs, so the object holding it
    // must not move or be destroyed before then. Null needs no lookup and is stored at once.
    GameObject** slot = &v;
    refs.defer([slot, path, owner, &refs] { *slot = refs.resolveObject(path, owner); });
}

// `accept` tests a component and `store` writes the reference; the first accepted one in the
// object's component order is taken. `typeName` serves the error messages.
void readComponentRefAny(std::function<bool(Component*)> accept, std::function<void(Component*)> store,
                         const std::string& typeName, const Json& j, GameObject* owner, RefResolver& refs) {
    if (j.is_null()) {
        store(nullptr);
        return;
    }
    if (!j.is_string()) bad("an object path string for a " + typeName, j);
    std::string path = j.get<std::string>();
    // Path and callbacks are copied into the closure because it may run after this call returns;
    // the resolver is held by reference and must still exist. The result is used unchecked, so
    // resolveObject has to throw rather than return null.
    refs.defer([=, &refs] {
        GameObject* o = refs.resolveObject(path, owner);
        for (auto& c : o->components())
            if (accept(c.get())) {
                store(c.get());
                return;
            }
        throw FieldError("object '" + clip(path) + "' has no " + typeName);
    });
}

void readEvent(Event& e, const Json& j, GameObject* owner, RefResolver& refs) {
    if (!j.is_array()) bad("an array of calls {\"target\", \"component\", \"op\", \"arg\"}", j);
    e.calls.clear();
    // Sized once before the loop, because deferred lookups keep pointers to the elements. Growing,
    // shrinking or moving the list before they have run would leave those pointers dangling.
    e.calls.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        const Json& c = j[i];
        std::string where = "[";  // built in steps: GCC 12 warns falsely on "[" + to_string()
        where += std::to_string(i);
        where += "]: ";
        if (!c.is_object() || !c.contains("op") || !c["op"].is_string() || !c.contains("component") ||
            !c["component"].is_string())
            throw FieldError(where + "a call needs \"component\" and \"op\" strings");
        // Component type and operation are looked up at once, so types must be registered before
        // events are read. Just the target object waits for the resolver.
        const ComponentType* t = findComponentType(c["component"].get<std::string>());
        if (!t) throw FieldError(where + "unknown component type '" + clip(c["component"].get<std::string>()) + "'");
        const OpInfo* op = t->op(c["op"].get<std::string>());
        if (!op) throw FieldError(where + t->name + " has no operation '" + clip(c["op"].get<std::string>()) + "'");
        if (c.contains("target") && !c["target"].is_string())
            throw FieldError(where + "\"target\" must be an object path or \"$other\"");
        EventCall& call = e.calls[i];
        call.component = t;
        call.op = op;
        if (c.contains("arg")) {
            const Json& a = c["arg"];
            // The kinds are 1 for an int, 2 for a float and 3 for a string; 0 takes no argument,
            // so giving one is an error. A whole number suits a float operation, but 3.0 does not
            // suit an int one. As in readField, signed and unsigned integers have separate range
            // checks.
            if (op->argKind == 1 && a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() >= INT_MIN &&
                a.get<std::int64_t>() <= INT_MAX)
                call.arg = a.get<int>();
            else if (op->argKind == 1 && a.is_number_unsigned() && a.get<std::uint64_t>() <= std::uint64_t(INT_MAX))
                call.arg = a.get<int>();
            else if (op->argKind == 2 && a.is_number() && std::fabs(a.get<double>()) <= double(FLT_MAX))
                call.arg = a.get<float>();
            else if (op->argKind == 3 && a.is_string())
                call.arg = a.get<std::string>();
            else
                throw FieldError(where + "argument " + json_text::brief(a) + " does not fit " + t->name + "." + op->name);
        } else if (op->argKind != 0) {
            throw FieldError(where + t->name + "." + op->name + " needs an \"arg\"");
        }
        // Without a target the call goes to the owner, since "." resolves to the object the path
        // starts from. "$other" is not looked up here: its object is the one handed to invoke.
        std::string target = c.value("target", std::string("."));
        if (target == "$other") {
            call.targetOther = true;
        } else {
            EventCall* slot = &call;
            refs.defer([slot, target, owner, &refs] { slot->target = refs.resolveObject(target, owner); });
        }
    }
}

// Type and operation pointers are shared with the source, while each target is passed through the
// map so that the copy's calls can point at copied objects.
void copyEvent(Event& dst, const Event& src, const CopyMap& map) {
    dst = src;
    for (auto& c : dst.calls) c.target = map.map(c.target);
}

// Calls run in the order they were listed, and one whose component is not found is skipped
// silently. For "$other" the search climbs from the given object through its parents, so a touch
// by a child collider still reaches a component on the root. A fixed target is searched on that
// object alone.
void Event::invoke(GameObject* other) const {
    for (const EventCall& c : calls) {
        Component* comp = nullptr;
        if (c.targetOther) {
            for (GameObject* o = other; o && !comp; o = o->parent()) comp = o->getComponent(*c.component);
        } else {
            comp = findComponentOn(c.target, *c.component);
        }
        if (comp && c.op) c.op->call(*comp, c.arg);
    }
}

namespace {
// Resolver for use on live objects: lookups happen at once, so a bad path throws from inside the
// read itself.
class NoRefs : public RefResolver {
public:
    // A leading '/' searches from the scene, other paths from `from`; an empty path or "." is
    // `from` itself. With no starting object the lookup fails. It throws instead of returning
    // null, which readComponentRefAny relies on.
    GameObject* resolveObject(const std::string& path, GameObject* from) override {
        GameObject* o = nullptr;
        if (path.empty() || path == ".")
            o = from;
        else if (path[0] == '/')
            o = from ? from->scene().findPath(path) : nullptr;
        else
            o = from ? from->find(path) : nullptr;
        if (!o) throw FieldError("no object at path '" + clip(path) + "'");
        return o;
    }
    void defer(std::function<void()> fn) override { fn(); }
};
}  // namespace

// Reads through the same field reader as readStruct, but the message is not prefixed with the
// field's name. Paths in `value` are relative to the component's own object.
void setField(Component& c, std::string_view field, const Json& value) {
    const FieldInfo* f = c.type().field(field);
    if (!f) throw FieldError("unknown field '" + clip(field) + "' of " + c.type().name);
    NoRefs refs;
    f->read(&c, value, c.object(), refs);
}

// False means the type has no such operation. `arg` is handed on as given, without the kind check
// readEvent makes, so the caller must match the operation's argKind.
bool callOp(Component& c, std::string_view op, const OpArg& arg) {
    const OpInfo* o = c.type().op(op);
    if (!o) return false;
    o->call(c, arg);
    return true;
}

}  // namespace bv
