/*
 * Turns scene JSON into a Scene full of objects and components, or throws a SceneError that says
 * where the input is wrong. loadSceneFile checks the name, gets the parsed text through
 * readJsonFile and passes it to loadSceneJson, which sets up the scene's systems and then lets a
 * Loader build the objects depth first, expanding templates on the way. References may be put off
 * with defer and are run by resolveAll once the whole tree exists. The Loader's file stack, object
 * stack and current field describe the position for error messages, so they must be kept in step
 * with the recursion.
 */
#include "platform/core/loader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/file_read.h"
#include "platform/core/json_text.h"
#include "platform/core/reflect.h"

namespace bv {

// Also used for template names. As '/' and '.' are refused, a name cannot lead out of the
// directory it is looked up in. Lengths 1 to 128 pass.
bool isValidSceneName(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    // The cast matters: isalnum is undefined for negative values, which a plain char can have for
    // bytes above 0x7F.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The match is exact and case-sensitive, so "ui" gives -1. Names without a constant in the header,
// such as "Water", have their number here.
int layers::fromName(const std::string& n) {
    static const std::pair<const char*, int> table[] = {
        {"Default", Default}, {"TransparentFX", 1}, {"IgnoreRaycast", IgnoreRaycast}, {"Water", 4},
        {"UI", UI},           {"Ground", Ground},   {"Wall", Wall},                   {"Kart", Kart},
        {"Trigger", Trigger}, {"Hazard", Hazard},
    };
    for (auto& [name, v] : table)
        if (n == name) return v;
    return -1;
}

namespace {

using json = nlohmann::json;

using json_text::clip;

// Every match loads its level again and every kart reads the same templates: a file whose text
// has not changed since it was last parsed is not parsed again.
std::shared_ptr<const json> readJsonFile(const std::string& path, std::size_t cap, const std::string& what) {
    struct Parsed {
        std::string text;
        std::shared_ptr<const json> value;
    };
    // Shared by every load in the process, so it may be touched only under cacheMutex.
    static std::unordered_map<std::string, Parsed> cache;
    // The sum of the kept texts' sizes; the parsed trees are not counted. It must change together
    // with `cache`.
    static std::size_t cachedBytes = 0;
    static std::mutex cacheMutex;
    constexpr std::size_t kMaxFiles = 64;
    // The shipped files are 60 KB at most; files far larger are parsed each time instead of kept.
    constexpr std::size_t kMaxCachedBytes = 16 * file_caps::kMiB;

    std::string text;
    try {
        // The file is read on every call, before the lock is taken. The cache saves the parsing,
        // and comparing the whole text means an edited file is noticed without looking at
        // timestamps.
        text = readRegularFile(path, cap, what);
    } catch (const FileReadError& e) {
        throw SceneError(e.what());
    }
    // Held while parsing too, so two threads that want the same new file parse it once if it is
    // small enough to keep: the second waits and then finds the entry.
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (auto it = cache.find(path); it != cache.end() && it->second.text == text) return it->second.value;
    std::shared_ptr<const json> value;
    try {
        value = std::make_shared<const json>(json::parse(text));
    } catch (const json::parse_error& e) {
        // The parser quotes the token it stopped in, which may be most of the file.
        throw SceneError(path + ": malformed JSON: " + clip(e.what(), 240));
    }
    // A sixteenth of the total is the most one file may take. An older, smaller text of the same
    // path may stay in the cache, which does no harm because it no longer compares equal.
    if (text.size() > kMaxCachedBytes / 16) return value;
    // When either bound would be passed, everything goes at once instead of tracking which entry
    // is oldest. Values still in use live on through their shared_ptr.
    if (cache.size() >= kMaxFiles || cachedBytes + text.size() > kMaxCachedBytes) {
        cache.clear();
        cachedBytes = 0;
    }
    // A changed file replaces its entry, so the old size is taken off first. After a clear()
    // nothing is found and nothing is subtracted.
    if (auto old = cache.find(path); old != cache.end()) cachedBytes -= old->second.text.size();
    // Must come before the move below, after which text.size() can no longer be relied on.
    cachedBytes += text.size();
    cache[path] = Parsed{std::move(text), value};
    return value;
}

// How deep a value nests and how many values it holds, without recursion: the value may come
// from a file written to crash the loader. Stops counting past `maxDepth`.
struct ValueShape {
    // Levels below the value itself: a number or an empty array has 0, and [1,[2]] has 2 with
    // `values` at 4 (both arrays and both numbers).
    int depth = 0;
    std::size_t values = 0;
};
// Keeps its own stack of containers still to be opened. When the limit is passed, `values` is
// incomplete, so check `depth` before using it.
ValueShape shapeOf(const json& v, int maxDepth) {
    ValueShape shape;
    std::vector<std::pair<const json*, int>> open;
    auto visit = [&](const json& j, int depth) {
        ++shape.values;
        shape.depth = std::max(shape.depth, depth);
        // Empty containers are counted but not opened, so they add no level of their own contents.
        if (j.is_structured() && !j.empty() && depth <= maxDepth) open.emplace_back(&j, depth);
    };
    visit(v, 0);
    while (!open.empty()) {
        auto [j, depth] = open.back();
        open.pop_back();
        // With maxDepth 32, a non-empty container at depth 32 has items at 33: depth is reported
        // as 33, which the caller sees as too deep, and the walk ends.
        if (depth + 1 > maxDepth) {
            shape.depth = depth + 1;
            break;
        }
        for (const auto& item : *j) visit(item, depth + 1);
    }
    return shape;
}

// Builds the objects of one scene and is then thrown away. A failure leaves by exception without
// unwinding the stacks or counters, so a Loader must not be used again after one.
class Loader : public RefResolver {
public:
    // `templates` is kept by reference and has to outlive the Loader. The scene's own file is the
    // bottom of files_, so files_.back() is valid throughout.
    Loader(Scene& scene, std::string file, const TemplateSource& templates) : scene_(scene), templates_(templates) {
        files_.push_back(std::move(file));
    }

    // An empty path or "." means `from`, a leading '/' searches from the scene, and anything else
    // is looked up relative to `from`.
    GameObject* resolveObject(const std::string& path, GameObject* from) override {
        GameObject* o = nullptr;
        if (path.empty() || path == ".")
            o = from;
        else if (path[0] == '/')
            o = scene_.findPath(path);
        else if (from)
            o = from->find(path);
        // A FieldError carries no position. Whoever runs the read, setFields or resolveAll,
        // catches it and adds the file, object and field.
        if (!o) throw FieldError("unresolved reference: no object at path '" + clip(path) + "'");
        return o;
    }

    // The context is taken now, because by the time the function runs the stacks no longer point
    // at the field that asked for it.
    void defer(std::function<void()> fn) override {
        deferred_.push_back({context(), std::move(fn)});
    }

    void resolveAll() {
        // Index loop: a resolution may defer more work.
        for (std::size_t i = 0; i < deferred_.size(); ++i) {
            // Both parts are taken out of the vector before the call: a push_back from inside fn()
            // may reallocate it and would destroy the function while it runs.
            auto fn = std::move(deferred_[i].second);
            std::string ctx = deferred_[i].first;
            try {
                fn();
            } catch (const FieldError& e) {
                throw SceneError(ctx + ": " + e.what());
            }
        }
        deferred_.clear();
    }

    // Creates one object with everything below it. An object with a "template" key is built from
    // the template's JSON by a recursive call and then adjusted; any other is created directly
    // from its name.
    GameObject* build(const json& def, GameObject* parent) {
        namespace lim = scene_limits;
        if (!def.is_object()) fail("", "an object definition must be a JSON object");
        // A top-level object has depth 1, so a parent at 64 is refused a child and the deepest
        // object sits at 64.
        if (parent && depthOf(*parent) >= lim::kMaxObjectDepth)
            fail("children", "objects nest deeper than " + std::to_string(lim::kMaxObjectDepth) + " levels");
        GameObject* obj = nullptr;
        if (def.contains("template")) {
            const json& t = def["template"];
            if (!t.is_string() || !isValidSceneName(t.get<std::string>()))
                fail("template", "must be a template name of letters, digits and '_'");
            std::string name = t.get<std::string>();
            // A template that includes itself would recurse without end; it stops here when a 17th
            // level is asked for.
            if (depth_ >= lim::kMaxTemplateDepth)
                fail("template", "templates nest deeper than " + std::to_string(lim::kMaxTemplateDepth) +
                                     " levels (a template includes itself?)");
            std::string path;
            std::shared_ptr<const json> tdef;
            if (templates_) {
                path = "templates/" + name;
                tdef = templates_(name);
                if (!tdef) fail("template", "no template '" + name + "'");
            } else {
                path = scene_.engine().assetRoot() + "/templates/" + name + ".json";
                try {
                    tdef = readJsonFile(path, file_caps::kTemplate, "template '" + name + "'");
                } catch (const SceneError& e) {
                    // Wraps the reader's message in the position of the object that asked for the
                    // template.
                    fail("template", e.what());
                }
            }
            // While the template is built, errors name its file. tdef holds the JSON for that
            // time, even if the cache is cleared by a nested template.
            files_.push_back(path);
            ++depth_;
            obj = build(*tdef, parent);
            --depth_;
            files_.pop_back();
            // Instance settings win over the template's.
            applyObjectKeys(*obj, def, true);
            // Runs last, so overrides also win over the instance's own keys and can reach children
            // the instance has just added.
            if (def.contains("overrides")) applyOverrides(*obj, def["overrides"]);
        } else {
            if (!def.contains("name") || !def["name"].is_string() || def["name"].get<std::string>().empty())
                fail("name", "every object needs a non-empty \"name\" string");
            // Checked before creating, so the count stops at kMaxObjects. A template used many
            // times counts in full each time.
            if (scene_.objectCount() >= lim::kMaxObjects)
                fail("", "the scene holds more than " + std::to_string(lim::kMaxObjects) +
                             " objects with its templates expanded");
            obj = scene_.createObject(def["name"].get<std::string>(), parent);
            pathStack_.push_back(obj);
            applyObjectKeys(*obj, def, false);
            pathStack_.pop_back();
        }
        return obj;
    }

private:
    static int depthOf(const GameObject& o) {
        int d = 1;
        for (const GameObject* p = o.parent(); p; p = p->parent()) ++d;
        return d;
    }
    std::string objectPath() const {
        if (pathStack_.empty()) return "(scene)";
        // A long path keeps its first names and, saying most about where the error is, its last.
        std::string p = pathStack_.back()->path();
        constexpr std::size_t kHead = 80, kTail = 160;
        if (p.size() <= kHead + kTail) return p;
        // Cuts at separators: the last '/' at or before byte 80 and the first one in the final 160
        // bytes. For a 300-byte path the second search starts at byte 140.
        std::size_t head = p.rfind('/', kHead), tail = p.find('/', p.size() - kTail);
        // head > 0 rules out a leading '/', which would leave no first name to show.
        if (head != std::string::npos && head > 0 && tail != std::string::npos && head < tail)
            return p.substr(0, head) + "/.../" + p.substr(tail + 1);
        // Names too long to cut between: cut inside them, at a character boundary.
        head = kHead;
        tail = p.size() - kTail;
        while (head > 0 && (static_cast<unsigned char>(p[head]) & 0xC0) == 0x80) --head;
        while (tail < p.size() && (static_cast<unsigned char>(p[tail]) & 0xC0) == 0x80) ++tail;
        return p.substr(0, head) + " ... " + p.substr(tail);
    }
    // A value about to be read into a field: bounded in depth, and counted against the scene's
    // budget of field values.
    void checkValue(const json& v) {
        namespace lim = scene_limits;
        // Done before the field is read, so the reader is not handed a value deeper than the
        // limit.
        ValueShape shape = shapeOf(v, lim::kMaxValueDepth);
        if (shape.depth > lim::kMaxValueDepth)
            fail("", "the value nests deeper than " + std::to_string(lim::kMaxValueDepth) + " levels");
        // Adds up over the whole load. A position of [1,2,3] costs 4: the array and its three
        // numbers.
        values_ += shape.values;
        if (values_ > lim::kMaxFieldValues)
            fail("", "the scene sets more than " + std::to_string(lim::kMaxFieldValues) +
                         " field values with its templates expanded");
    }
    // Gives "file: object path: field". With curField_ set, `field` is joined by a dot: "Foo" and
    // "bar" become "Foo.bar".
    std::string context(const std::string& field = "") const {
        std::string s = files_.back() + ": " + objectPath();
        if (!curField_.empty()) s += ": " + curField_;
        if (!field.empty()) s += (curField_.empty() ? ": " : ".") + field;
        return s;
    }
    [[noreturn]] void fail(const std::string& field, const std::string& msg) const {
        throw SceneError(context(field) + ": " + msg);
    }

    // `instance` is true when `o` came from a template and `def` is the object that used it: a
    // name is then optional and renames the object. Otherwise createObject has already used the
    // name.
    void applyObjectKeys(GameObject& o, const json& def, bool instance) {
        pathStack_.push_back(&o);
        static const char* known[] = {"name",  "template", "tag",        "layer",    "active",   "position",
                                      "rotation", "scale", "components", "children", "overrides", "comment"};
        // All keys are checked before any is applied, so a misspelt one is an error and not
        // silently ignored.
        for (auto& [k, v] : def.items()) {
            bool ok = false;
            for (const char* n : known) ok = ok || k == n;
            if (!ok) fail(clip(k), "unknown key (expected one of name, template, tag, layer, active, position, "
                                   "rotation, scale, components, children, overrides)");
            (void)v;
        }
        if (instance && def.contains("name")) {
            if (!def["name"].is_string() || def["name"].get<std::string>().empty()) fail("name", "must be a non-empty string");
            o.setName(def["name"].get<std::string>());
        }
        applyCommon(o, def);
        if (def.contains("components")) {
            const json& cs = def["components"];
            if (!cs.is_array()) fail("components", "must be an array");
            // Adds to what the object has: an instance's components come on top of the template's
            // and do not replace them.
            for (std::size_t i = 0; i < cs.size(); ++i) addComponent(o, cs[i], i);
        }
        if (def.contains("children")) {
            const json& ch = def["children"];
            if (!ch.is_array()) fail("children", "must be an array");
            // Children come after the components, so an object's own components exist when its
            // children are built.
            for (auto& c : ch) build(c, &o);
        }
        pathStack_.pop_back();
    }

    // The keys that objects and overrides share. A missing key leaves the current value alone,
    // which lets an instance or override change just one setting.
    void applyCommon(GameObject& o, const json& def) {
        if (def.contains("tag")) {
            if (!def["tag"].is_string()) fail("tag", "must be a string");
            o.setTag(def["tag"].get<std::string>());
        }
        if (def.contains("layer")) {
            const json& l = def["layer"];
            // Stays -1 for any other kind of value, so 5.0 or true is refused by the range check
            // below like an unknown name.
            int layer = -1;
            if (l.is_number_integer()) {
                // Non-negative numbers read as unsigned; 2^64 - 1 must not pass as -1.
                bool small = l.is_number_unsigned() ? l.get<std::uint64_t>() <= 31
                                                    : l.get<std::int64_t>() >= 0 && l.get<std::int64_t>() <= 31;
                layer = small ? l.get<int>() : -1;
            } else if (l.is_string()) {
                layer = layers::fromName(l.get<std::string>());
            }
            if (layer < 0 || layer > 31)
                fail("layer", "must be a layer number 0-31 or a known layer name, got " + json_text::brief(l));
            o.setLayer(layer);
        }
        if (def.contains("active")) {
            if (!def["active"].is_boolean()) fail("active", "must be true or false");
            o.setActive(def["active"].get<bool>());
        }
        try {
            if (def.contains("position")) {
                // Set before the value is checked and read, so that an error from either names
                // this field.
                curField_ = "position";
                checkValue(def["position"]);
                Vec3 p;
                readField(p, def["position"]);
                o.setLocalPosition(p);
            }
            if (def.contains("rotation")) {
                curField_ = "rotation";
                checkValue(def["rotation"]);
                Quat q;
                readField(q, def["rotation"]);
                o.setLocalRotation(q);
            }
            if (def.contains("scale")) {
                curField_ = "scale";
                checkValue(def["scale"]);
                Vec3 s;
                readField(s, def["scale"]);
                o.setLocalScale(s);
            }
        } catch (const FieldError& e) {
            // Moved out of curField_ first, or context() would join the two into
            // "position.position".
            std::string f = curField_;
            curField_.clear();
            fail(f, e.what());
        }
        curField_.clear();
    }

    // `skipMeta` is for component entries, which carry "type", "enabled" and "comment" beside
    // their fields; these are then left out of the field lookup.
    void setFields(Component& c, const json& fields, bool skipMeta) {
        const ComponentType& t = c.type();
        for (auto& [k, v] : fields.items()) {
            if (skipMeta && (k == "type" || k == "enabled" || k == "comment")) continue;
            const FieldInfo* f = t.field(k);
            if (!f) {
                std::string msg = "unknown field of " + t.name;
                // With this set the message reads "Type.key: unknown field of Type".
                curField_ = t.name;
                fail(clip(k), msg);
            }
            curField_ = t.name + "." + k;
            checkValue(v);
            try {
                // The reader gets the component's own object and this loader as the resolver.
                // curField_ stays set meanwhile, so a reference deferred here remembers which
                // field it belongs to.
                f->read(static_cast<Component*>(&c), v, &c.gameObject(), *this);
            } catch (const FieldError& e) {
                fail("", e.what());
            }
            curField_.clear();
        }
        // Applied after the fields, so the component has its values before setEnabled is called.
        if (fields.contains("enabled")) {
            if (!fields["enabled"].is_boolean()) fail(t.name + ".enabled", "must be true or false");
            c.setEnabled(fields["enabled"].get<bool>());
        }
    }

    void addComponent(GameObject& o, const json& def, std::size_t index) {
        std::string where = "components[" + std::to_string(index) + "]";
        if (!def.is_object()) fail(where, "must be an object with a \"type\"");
        if (!def.contains("type") || !def["type"].is_string()) fail(where + ".type", "missing component type");
        std::string tname = def["type"].get<std::string>();
        const ComponentType* t = findComponentType(tname);
        if (!t) fail(where + ".type", "unknown component type '" + clip(tname) + "'");
        // A type can be known without having a create function; naming it in a scene file is an
        // error.
        if (!t->create) fail(where + ".type", "'" + tname + "' cannot be created on its own");
        // The count includes the one about to be added: the 50000th passes, the next fails before
        // it is created.
        if (++components_ > scene_limits::kMaxComponents)
            fail(where, "the scene holds more than " + std::to_string(scene_limits::kMaxComponents) +
                            " components with its templates expanded");
        Component* c = o.addComponent(*t);
        setFields(*c, def, true);
    }

    // Each entry is finished before the next is looked up, in array order, so a later entry wins
    // over an earlier one for the same setting.
    void applyOverrides(GameObject& root, const json& ov) {
        if (!ov.is_array()) fail("overrides", "must be an array of {\"path\", ...}");
        for (std::size_t i = 0; i < ov.size(); ++i) {
            const json& o = ov[i];
            std::string where = "overrides[" + std::to_string(i) + "]";
            if (!o.is_object()) fail(where, "must be an object");
            if (o.contains("path") && !o["path"].is_string()) fail(where + ".path", "must be a path string");
            std::string p = o.value("path", std::string());
            // Paths are relative to the root of the expanded template; no path, or an empty one,
            // means the root itself.
            GameObject* target = p.empty() ? &root : root.find(p);
            if (!target) fail(where + ".path", "no object '" + clip(p) + "' in the template");
            pathStack_.push_back(target);
            for (auto& [k, v] : o.items()) {
                static const char* known[] = {"path", "tag", "layer", "active", "position", "rotation",
                                              "scale", "components", "add", "children", "comment"};
                bool ok = false;
                for (const char* n : known) ok = ok || k == n;
                if (!ok) fail(clip(k), "unknown override key");
                (void)v;
            }
            applyCommon(*target, o);
            if (o.contains("components")) {
                const json& cs = o["components"];
                if (!cs.is_object()) fail("components", "must map component type names to fields");
                // Changes components the target already has, looked up by type. New ones go under
                // "add", since a type that is absent here is an error.
                for (auto& [tn, fields] : cs.items()) {
                    const ComponentType* t = findComponentType(tn);
                    if (!t) fail("components." + clip(tn), "unknown component type");
                    Component* c = target->getComponent(*t);
                    if (!c) fail("components." + tn, "the template's object has no " + tn);
                    if (!fields.is_object()) fail("components." + tn, "must be an object of fields");
                    setFields(*c, fields, false);
                }
            }
            if (o.contains("add")) {
                const json& cs = o["add"];
                if (!cs.is_array()) fail("add", "must be an array of components");
                for (std::size_t k = 0; k < cs.size(); ++k) addComponent(*target, cs[k], k);
            }
            if (o.contains("children")) {
                if (!o["children"].is_array()) fail("children", "must be an array");
                for (auto& c : o["children"]) build(c, target);
            }
            pathStack_.pop_back();
        }
    }

    Scene& scene_;
    const TemplateSource& templates_;
    std::vector<std::string> files_;
    // objectPath reads just the top, so an object may be pushed twice as long as each push has its
    // pop.
    std::vector<GameObject*> pathStack_;
    std::string curField_;
    std::vector<std::pair<std::string, std::function<void()>>> deferred_;
    int depth_ = 0;  // templates being expanded
    std::size_t components_ = 0;
    // Like components_, never reduced: the limits hold for the scene as a whole.
    std::size_t values_ = 0;
};

}  // namespace

// If anything throws, the unique_ptr destroys the half-built scene and the caller gets none.
std::unique_ptr<Scene> loadSceneJson(Engine& engine, const std::string& name, const json& j, const std::string& file,
                                     const TemplateSource& templates) {
    if (!j.is_object()) throw SceneError(file + ": a scene file must be a JSON object");
    for (auto& [k, v] : j.items()) {
        if (k != "objects" && k != "settings" && k != "comment" && k != "name")
            throw SceneError(file + ": unknown top-level key '" + clip(k) + "' (expected objects, settings)");
        (void)v;
    }
    if (!j.contains("objects") || !j["objects"].is_array())
        throw SceneError(file + ": objects: missing array of objects");
    // The settings object wraps its values, hence one level more than a field: a value directly in
    // it is at depth 1 and may nest 32 further.
    if (j.contains("settings")) {
        if (!j["settings"].is_object()) throw SceneError(file + ": settings: must be an object");
        // The systems read and copy the settings, so they are held to the depth of a field.
        if (shapeOf(j["settings"], scene_limits::kMaxValueDepth + 1).depth > scene_limits::kMaxValueDepth + 1)
            throw SceneError(file + ": settings: values nest deeper than " +
                             std::to_string(scene_limits::kMaxValueDepth) + " levels");
    }
    auto scene = std::make_unique<Scene>(engine, name);
    // Has to come before prepareScene, whose failures are reported below as settings errors.
    if (j.contains("settings")) scene->setSettings(j["settings"]);
    // Systems first: components find the physics world while their fields are set.
    try {
        engine.prepareScene(*scene);
    } catch (const std::exception& e) {
        throw SceneError(file + ": settings: " + e.what());
    }
    Loader l(*scene, file, templates);
    for (auto& o : j["objects"]) l.build(o, nullptr);
    // Runs after every top-level object is built, so a deferred reference can point to an object
    // further down the file.
    l.resolveAll();
    return scene;
}

// The name is checked before it becomes part of a path. `j` keeps the parsed tree alive during the
// build, whatever happens to the cache.
std::unique_ptr<Scene> loadSceneFile(Engine& engine, const std::string& name) {
    if (!isValidSceneName(name))
        throw SceneError("scene name '" + clip(name) + "' is not allowed: use letters, digits and '_' only");
    std::string path = engine.assetRoot() + "/scenes/" + name + ".json";
    std::shared_ptr<const json> j = readJsonFile(path, file_caps::kScene, "scene '" + name + "'");
    return loadSceneJson(engine, name, *j, path);
}

}  // namespace bv
