#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavlo::test {

// A fresh folder under /tmp for each test, removed afterwards.
class TemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavlo-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes `bytes` as `name` in the folder; its path.
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path folder;
};

} // namespace tavlo::test
