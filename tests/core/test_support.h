/*
 * Gives engine tests a throwaway asset folder on disk and a component whose fields and operations
 * are registered by name. The component's life-cycle hooks append to one process-wide list, which
 * tests read to check call order. That list outlives every scene and nothing here empties it, so
 * entries from earlier tests remain until a test clears them.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/engine.h"
#include "platform/core/reflect.h"

namespace bvtest {

// A temporary asset folder with scenes/ and templates/, removed with the object.
struct Assets {
    std::filesystem::path root;
    Assets() {
        static int counter = 0;
        // The process id separates test processes running in parallel and the counter separates
        // folders within one: process 812 makes bv_assets_812_0, then bv_assets_812_1.
        root = std::filesystem::temp_directory_path() /
               ("bv_assets_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(root / "scenes");
        std::filesystem::create_directories(root / "templates");
    }
    ~Assets() { std::filesystem::remove_all(root); }
    void write(const std::string& rel, const std::string& text) const {
        // The temporary stream closes when this statement ends, so the text can be read back at
        // once. The parent folder must already exist.
        std::ofstream(root / rel, std::ios::binary) << text;
    }
};

// Records the life-cycle calls of every Probe, in order, as "name:hook".
inline std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

class Probe : public bv::Component {
    BV_COMPONENT(Probe)
    static void describe(bv::TypeBuilder<Probe>& t) {
        t.field("label", &Probe::label).field("peer", &Probe::peer).field("other", &Probe::other)
            .field("count", &Probe::count).field("peers", &Probe::peers).field("speed", &Probe::speed).field("events", &Probe::events)
            .op("Bump", &Probe::Bump).op("Add", &Probe::Add).op("Rename", &Probe::Rename);
    }
    std::string label = "p";
    bv::GameObject* peer = nullptr;
    std::vector<bv::GameObject*> peers;
    Probe* other = nullptr;
    int count = 0;
    float speed = 0;
    bv::Event events;
    // Counted instead of journaled, and not registered in describe.
    int updates = 0;
    // The label is read at call time: after Rename("q"), a disable logs "q:disable".
    void onLoad() override { journal().push_back(label + ":load"); }
    void onStart() override { journal().push_back(label + ":start"); }
    void onEnable() override { journal().push_back(label + ":enable"); }
    void onDisable() override { journal().push_back(label + ":disable"); }
    void update() override { ++updates; }
    void Bump() { ++count; }
    void Add(int n) { count += n; }
    void Rename(const std::string& s) { label = s; }
};

}  // namespace bvtest
