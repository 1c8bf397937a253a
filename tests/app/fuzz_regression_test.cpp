// Replays every fuzz corpus seed and every input a fuzzer once found, through the same entry
// points the fuzzers use: each must end without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#define BV_FUZZ_REGRESSION
#include "../../fuzz/fuzz_font.cpp"
#include "../../fuzz/fuzz_input_script.cpp"
#include "../../fuzz/fuzz_model.cpp"
#include "../../fuzz/fuzz_protocol.cpp"
#include "../../fuzz/fuzz_scene.cpp"
#include "../../fuzz/fuzz_store.cpp"

namespace fs = std::filesystem;

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

void replay(const char* target, Entry fn) {
    int n = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path dir = fs::path(BRUNVALE_SOURCE_DIR) / "fuzz" / kind / target;
        if (!fs::exists(dir)) continue;
        for (auto& f : fs::directory_iterator(dir)) {
            std::ifstream in(f.path(), std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(f.path().string());
            fn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++n;
        }
    }
    EXPECT_GT(n, 0) << "no inputs for " << target;
}

TEST(FuzzRegressions, Store) { replay("store", &fuzzStore); }
TEST(FuzzRegressions, InputScript) { replay("script", &fuzzInputScript); }
TEST(FuzzRegressions, Scene) { replay("scene", &fuzzScene); }
TEST(FuzzRegressions, Model) { replay("model", &fuzzModel); }
TEST(FuzzRegressions, Protocol) { replay("protocol", &fuzzProtocol); }
TEST(FuzzRegressions, Font) { replay("font", &fuzzFont); }

}  // namespace
