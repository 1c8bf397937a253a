#pragma once
// Runs the game in-process from a command line, with progress kept in `dataDir`, and returns
// the JSON summary it prints last (for tests that link the whole game).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace bvtest {

inline nlohmann::json runGameJson(std::vector<std::string> args, const std::filesystem::path& dataDir) {
    args.insert(args.begin(), "brunvale");
    args.push_back("--data-dir");
    args.push_back(dataDir.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    bv::app::Options o = bv::app::parseOptions(int(argv.size()), argv.data());
    testing::internal::CaptureStdout();
    int rc = bv::app::run(o);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, bv::app::kExitOk);
    auto brace = out.rfind("\n{");
    return nlohmann::json::parse(brace == std::string::npos ? out : out.substr(brace + 1));
}

}  // namespace bvtest
