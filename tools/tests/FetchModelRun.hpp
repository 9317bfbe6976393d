#pragma once

#include <filesystem>
#include <string>

namespace toolstest {

// What a run of tarnwell-fetch-model did: its exit status (-1 when it did not exit) and what it
// wrote to its standard output.
struct FetchModelRun {
    int status = -1;
    std::string output;
};

// The built tarnwell-fetch-model.
const char* fetchModelTool();

// Runs tarnwell-fetch-model with `arguments` (shell words) and the data folder `dataRoot`, its
// standard error discarded, in this process's umask.
FetchModelRun fetchModel(const std::filesystem::path& dataRoot, const std::string& arguments);

} // namespace toolstest
