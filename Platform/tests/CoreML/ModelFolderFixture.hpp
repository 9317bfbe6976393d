/*
 * Lets a test write a JSON document to disk as a model folder and get back the path to load it
 * from.
 */
#pragma once

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/TestFiles.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace platform::testing {

// A private temporary folder for model folders written by a test.
class ModelFolderFixture : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return folder_.path(); }

    // Returns the .mlmodelc folder, not the model.json inside it. Repeating a name reuses the
    // folder.
    std::filesystem::path writeModel(const std::string& name, const nlohmann::json& document) const
    {
        const auto folder = root() / (name + ".mlmodelc");
        std::filesystem::create_directories(folder);
        testsupport::writeFile(folder / "model.json", document.dump(2));
        return folder;
    }

private:
    // GoogleTest builds a new fixture object for each test, so tests don't share this folder.
    TemporaryDirectory folder_{"coreml-test"};
};

} // namespace platform::testing
