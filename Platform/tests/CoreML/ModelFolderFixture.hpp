#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace platform::testing {

// A private temporary folder for model folders written by a test.
class ModelFolderFixture : public ::testing::Test {
protected:
    ModelFolderFixture() {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("coreml-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    ~ModelFolderFixture() override { std::filesystem::remove_all(root_); }

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path writeModel(const std::string& name, const nlohmann::json& document) const {
        const auto folder = root_ / (name + ".mlmodelc");
        std::filesystem::create_directories(folder);
        writeFile(folder / "model.json", document.dump(2));
        return folder;
    }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream stream(path, std::ios::binary);
        stream << bytes;
    }

private:
    std::filesystem::path root_;
};

} // namespace platform::testing
