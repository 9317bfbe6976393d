#pragma once

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::testing {

// A private temporary folder for model folders written by a test.
class ModelFolderFixture : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return folder_.path(); }

    std::filesystem::path writeModel(const std::string& name, const nlohmann::json& document) const {
        const auto folder = root() / (name + ".mlmodelc");
        std::filesystem::create_directories(folder);
        writeFile(folder / "model.json", document.dump(2));
        return folder;
    }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream stream(path, std::ios::binary);
        stream << bytes;
    }

private:
    TemporaryDirectory folder_{"coreml-test"};
};

} // namespace platform::testing
