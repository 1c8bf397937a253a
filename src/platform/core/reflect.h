#pragma once
// Declared fields and operations of component types.
//
// Every component type declares its fields and public operations once, in a static
// `describe(TypeBuilder<T>&)`. The scene loader, pattern copies and tests all set fields
// through these declarations, and scene events and buttons call operations by name.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/math.h"
#include "platform/core/object.h"

namespace bv {

using Json = nlohmann::json;

// A bad value for a field; the loader adds file and object path.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Resolves paths written in scene files to objects of the scene being loaded.
class RefResolver {
public:
    virtual ~RefResolver() = default;
    // "/Root/Child" from the scene's roots, "Child/Sub" below `from`, "." for `from` itself,
    // "../X" from `from`'s parent. Throws FieldError when nothing is found.
    virtual GameObject* resolveObject(const std::string& path, GameObject* from) = 0;
    // References are filled after every object exists.
    virtual void defer(std::function<void()> fn) = 0;
};

// Maps the objects and components of a copied tree to their copies.
class CopyMap {
public:
    std::map<const GameObject*, GameObject*> objects;
    std::map<const Component*, Component*> components;
    GameObject* map(GameObject* o) const {
        auto it = objects.find(o);
        return it == objects.end() ? o : it->second;
    }
    Component* map(Component* c) const {
        auto it = components.find(c);
        return it == components.end() ? c : it->second;
    }
};

struct FieldInfo {
    std::string name;
    std::function<void(void* self, const Json& value, GameObject* owner, RefResolver& refs)> read;
    std::function<void(void* dst, const void* src, const CopyMap& map)> copy;
};

// The argument of an operation bound in a scene.
using OpArg = std::variant<std::monostate, int, float, std::string>;

struct OpInfo {
    std::string name;
    int argKind = 0;  // index into OpArg
    std::function<void(Component&, const OpArg&)> call;
};

struct ComponentType {
    std::string name;
    std::function<std::unique_ptr<Component>()> create;
    std::vector<FieldInfo> fields;
    std::vector<OpInfo> ops;
    const ComponentType* base = nullptr;
    // Which per-frame hooks the class overrides; the scene calls only those. A class made
    // without makeComponentType keeps all of them.
    enum Hook : unsigned { kPhysicsStep = 1, kUpdate = 2, kAfterUpdate = 4, kInterface = 8 };
    unsigned hooks = kPhysicsStep | kUpdate | kAfterUpdate | kInterface;
    // Its frame hooks only change what is drawn (poses of shown parts, particles): a run
    // that draws nothing leaves them out (Engine::setPresentation). Game state never reads
    // what they write.
    bool presentation = false;

    const FieldInfo* field(std::string_view n) const;
    const OpInfo* op(std::string_view n) const;
    bool isA(const ComponentType& other) const;
};

// A list of operation calls set in a scene (button clicks, trigger events).
// Target "$other" means the object that caused the event (the entering kart, say).
struct EventCall {
    GameObject* target = nullptr;
    bool targetOther = false;
    const ComponentType* component = nullptr;
    const OpInfo* op = nullptr;
    OpArg arg;
};
struct Event {
    std::vector<EventCall> calls;
    // Calls every bound operation on the first matching component of its target (or of the
    // other object's ancestors, for "$other"). Targets that are missing do nothing.
    void invoke(GameObject* other = nullptr) const;
    bool empty() const { return calls.empty(); }
};

// Field value conversions. Specialise FieldCodec for new field types.
template <class T, class = void> struct FieldCodec;

void readField(bool& v, const Json& j);
void readField(int& v, const Json& j);
void readField(float& v, const Json& j);
void readField(double& v, const Json& j);
void readField(std::string& v, const Json& j);
void readField(Vec2& v, const Json& j);
void readField(Vec3& v, const Json& j);
void readField(Quat& v, const Json& j);  // Euler degrees [x, y, z] or {"x","y","z","w"}
void readField(Color& v, const Json& j); // [r, g, b(, a)] in 0..1 or "#rrggbb(aa)"

const ComponentType* findComponentType(std::string_view name);
// Every registered type's scene name, in name order.
std::vector<std::string> componentTypeNames();
Component* findComponentOn(GameObject* o, const ComponentType& t);
void readEvent(Event& e, const Json& j, GameObject* owner, RefResolver& refs);
void copyEvent(Event& dst, const Event& src, const CopyMap& map);

template <class T>
struct FieldCodec<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                                      std::is_same_v<T, Vec2> || std::is_same_v<T, Vec3> ||
                                      std::is_same_v<T, Quat> || std::is_same_v<T, Color>>> {
    static void read(T& v, const Json& j, GameObject*, RefResolver&) { readField(v, j); }
    static void copy(T& d, const T& s, const CopyMap&) { d = s; }
};

template <class T>
struct FieldCodec<T, std::enable_if_t<std::is_enum_v<T>>> {
    static void read(T& v, const Json& j, GameObject*, RefResolver&) {
        int i = 0;
        readField(i, j);
        v = T(i);
    }
    static void copy(T& d, const T& s, const CopyMap&) { d = s; }
};

template <> struct FieldCodec<GameObject*> {
    static void read(GameObject*& v, const Json& j, GameObject* owner, RefResolver& refs);
    static void copy(GameObject*& d, GameObject* const& s, const CopyMap& m) { d = m.map(s); }
};

template <class T>
struct FieldCodec<T*, std::enable_if_t<std::is_base_of_v<Component, T>>> {
    // Resolved after every object exists.
    static void read(T*& v, const Json& j, GameObject* owner, RefResolver& refs) {
        readComponentRefTyped(&v, j, owner, refs);
    }
    static void readComponentRefTyped(T** slot, const Json& j, GameObject* owner, RefResolver& refs);
    static void copy(T*& d, T* const& s, const CopyMap& m) { d = static_cast<T*>(m.map(static_cast<Component*>(s))); }
};

void readComponentRefAny(std::function<bool(Component*)> accept, std::function<void(Component*)> store,
                         const std::string& typeName, const Json& j, GameObject* owner, RefResolver& refs);

template <class T>
void FieldCodec<T*, std::enable_if_t<std::is_base_of_v<Component, T>>>::readComponentRefTyped(
    T** slot, const Json& j, GameObject* owner, RefResolver& refs) {
    readComponentRefAny([](Component* c) { return dynamic_cast<T*>(c) != nullptr; },
                        [slot](Component* c) { *slot = dynamic_cast<T*>(c); }, T::staticType().name, j, owner,
                        refs);
}

template <> struct FieldCodec<Event> {
    static void read(Event& v, const Json& j, GameObject* owner, RefResolver& refs) { readEvent(v, j, owner, refs); }
    static void copy(Event& d, const Event& s, const CopyMap& m) { copyEvent(d, s, m); }
};

template <class E> struct FieldCodec<std::vector<E>> {
    static void read(std::vector<E>& v, const Json& j, GameObject* owner, RefResolver& refs);
    static void copy(std::vector<E>& d, const std::vector<E>& s, const CopyMap& m) {
        d.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i) FieldCodec<E>::copy(d[i], s[i], m);
    }
};

// Plain records (a kart's stats, say) declare their fields with a static describe(StructBuilder<S>&).
template <class S> class StructBuilder;
template <class S> struct StructInfo {
    std::vector<FieldInfo> fields;
    static const StructInfo& get() {
        static const StructInfo info = [] {
            StructInfo i;
            StructBuilder<S> b{i};
            S::describe(b);
            return i;
        }();
        return info;
    }
};
void readStruct(void* self, const std::vector<FieldInfo>& fields, const char* typeName, const Json& j,
                GameObject* owner, RefResolver& refs);

template <class S> class StructBuilder {
public:
    explicit StructBuilder(StructInfo<S>& info) : info_(info) {}
    template <class M> StructBuilder& field(const char* name, M S::*member) {
        FieldInfo f;
        f.name = name;
        f.read = [member](void* self, const Json& j, GameObject* owner, RefResolver& refs) {
            FieldCodec<M>::read(static_cast<S*>(self)->*member, j, owner, refs);
        };
        f.copy = [member](void* d, const void* s, const CopyMap& m) {
            FieldCodec<M>::copy(static_cast<S*>(d)->*member, static_cast<const S*>(s)->*member, m);
        };
        info_.fields.push_back(std::move(f));
        return *this;
    }

private:
    StructInfo<S>& info_;
};

// Marks a record type whose fields are declared with StructBuilder.
#define BV_STRUCT(S)                                                                                 \
    static constexpr const char* structName() { return #S; }                                         \
    static constexpr bool isDescribedStruct = true;

template <class S> struct FieldCodec<S, std::enable_if_t<S::isDescribedStruct>> {
    static void read(S& v, const Json& j, GameObject* owner, RefResolver& refs) {
        readStruct(&v, StructInfo<S>::get().fields, S::structName(), j, owner, refs);
    }
    static void copy(S& d, const S& s, const CopyMap& m) {
        for (auto& f : StructInfo<S>::get().fields) f.copy(&d, &s, m);
    }
};

void readArray(const Json& j, std::size_t& count, const std::function<void(std::size_t, const Json&)>& each);
// The length of a JSON array; throws FieldError for anything else.
std::size_t arraySize(const Json& j);

template <class E>
void FieldCodec<std::vector<E>>::read(std::vector<E>& v, const Json& j, GameObject* owner, RefResolver& refs) {
    // Sized first: references are filled later through the elements' addresses.
    std::size_t n = 0;
    v.clear();
    v.resize(arraySize(j));
    readArray(j, n, [&](std::size_t i, const Json& item) { FieldCodec<E>::read(v[i], item, owner, refs); });
}

// A check on a declared field's value, for TypeBuilder::field: a number above `min`.
struct Above {
    float min;
    void operator()(float v) const;  // throws FieldError
};

template <class T> class TypeBuilder {
public:
    explicit TypeBuilder(ComponentType& t) : t_(t) {}
    template <class M, class C> TypeBuilder& field(const char* name, M C::*member) {
        return field(name, member, [](const M&) {});
    }
    // A field whose value read from a scene must pass `check`, which throws FieldError saying
    // what is allowed. A number keeps its old value when the check fails.
    template <class M, class C, class Check> TypeBuilder& field(const char* name, M C::*member, Check check) {
        static_assert(std::is_base_of_v<C, T>);
        FieldInfo f;
        f.name = name;
        f.read = [member, check](void* self, const Json& j, GameObject* owner, RefResolver& refs) {
            M& slot = static_cast<T*>(static_cast<Component*>(self))->*member;
            if constexpr (std::is_arithmetic_v<M>) {
                M v = slot;
                FieldCodec<M>::read(v, j, owner, refs);
                check(v);
                slot = v;
            } else {
                FieldCodec<M>::read(slot, j, owner, refs);
                check(slot);
            }
        };
        f.copy = [member](void* d, const void* s, const CopyMap& m) {
            FieldCodec<M>::copy(static_cast<T*>(static_cast<Component*>(d))->*member,
                                static_cast<const T*>(static_cast<const Component*>(s))->*member, m);
        };
        t_.fields.push_back(std::move(f));
        return *this;
    }
    template <class C> TypeBuilder& op(const char* name, void (C::*fn)()) {
        t_.ops.push_back({name, 0, [fn](Component& c, const OpArg&) { (static_cast<T&>(c).*fn)(); }});
        return *this;
    }
    template <class C> TypeBuilder& op(const char* name, void (C::*fn)(int)) {
        t_.ops.push_back({name, 1, [fn](Component& c, const OpArg& a) {
                              (static_cast<T&>(c).*fn)(std::holds_alternative<int>(a) ? std::get<int>(a) : 0);
                          }});
        return *this;
    }
    template <class C> TypeBuilder& op(const char* name, void (C::*fn)(float)) {
        t_.ops.push_back({name, 2, [fn](Component& c, const OpArg& a) {
                              (static_cast<T&>(c).*fn)(std::holds_alternative<float>(a) ? std::get<float>(a) : 0.0f);
                          }});
        return *this;
    }
    template <class C> TypeBuilder& op(const char* name, void (C::*fn)(const std::string&)) {
        t_.ops.push_back({name, 3, [fn](Component& c, const OpArg& a) {
                              static const std::string empty;
                              (static_cast<T&>(c).*fn)(std::holds_alternative<std::string>(a) ? std::get<std::string>(a)
                                                                                              : empty);
                          }});
        return *this;
    }
    // Marks the type as presentation only (ComponentType::presentation).
    TypeBuilder& presentation() {
        t_.presentation = true;
        return *this;
    }
    // Inherits the fields and operations of a base component type.
    template <class B> TypeBuilder& inherits() {
        const ComponentType& b = B::staticType();
        t_.base = &b;
        for (auto& f : b.fields) t_.fields.push_back(f);
        for (auto& o : b.ops) t_.ops.push_back(o);
        return *this;
    }

private:
    ComponentType& t_;
};

void registerComponentType(const ComponentType& t);

template <class T> const ComponentType& makeComponentType(const char* name) {
    static ComponentType* t = [name] {
        auto* ty = new ComponentType;
        ty->name = name;
        if constexpr (!std::is_abstract_v<T>) ty->create = [] { return std::unique_ptr<Component>(new T()); };
        // A hook T leaves alone still has Component's own member type.
        ty->hooks = (std::is_same_v<decltype(&T::physicsStep), void (Component::*)()> ? 0u : +ComponentType::kPhysicsStep) |
                    (std::is_same_v<decltype(&T::update), void (Component::*)()> ? 0u : +ComponentType::kUpdate) |
                    (std::is_same_v<decltype(&T::afterUpdate), void (Component::*)()> ? 0u : +ComponentType::kAfterUpdate) |
                    (std::is_same_v<decltype(&T::onInterface), void (Component::*)(InterfacePass&)> ? 0u
                                                                                                : +ComponentType::kInterface);
        TypeBuilder<T> b{*ty};
        T::describe(b);
        registerComponentType(*ty);
        return ty;
    }();
    return *t;
}

// Put in the public part of every component class; needs `static void describe(TypeBuilder<T>&)`.
// BV_COMPONENT_AS gives the type the name scene files know it by, where that differs from the
// class name (names that stored scenes fix, spelled as they are).
#define BV_COMPONENT_AS(T, SCENE_NAME)                                                               \
public:                                                                                              \
    static const ::bv::ComponentType& staticType() { return ::bv::makeComponentType<T>(SCENE_NAME); } \
    const ::bv::ComponentType& type() const override { return staticType(); }
#define BV_COMPONENT(T) BV_COMPONENT_AS(T, #T)

// Registers component types so scene files can name them. Call before loading scenes.
template <class... T> void registerTypes() { (void)std::initializer_list<int>{(T::staticType(), 0)...}; }

// Sets a declared field from a JSON value, as a scene file would. Throws FieldError.
void setField(Component& c, std::string_view field, const Json& value);
// Calls an operation by name. Returns false when the component has no such operation.
bool callOp(Component& c, std::string_view op, const OpArg& arg = {});

}  // namespace bv
