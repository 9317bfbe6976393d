/*
 * Runs the tool through a shell to its end and collects its standard output and exit status.
 */
#include "tools/tests/FetchModelRun.hpp"

#include <cstdio>
#include <sys/wait.h>

namespace toolstest {

const char* fetchModelTool()
{
    return FETCH_MODEL_TOOL;
}

FetchModelRun fetchModel(const std::filesystem::path& dataRoot, const std::string& arguments)
{
    // The arguments stay unquoted so that the shell splits them into words.
    const std::string command =
        "TARNWELL_DATA_ROOT='" + dataRoot.string() + "' '" + std::string(fetchModelTool()) + "' " + arguments + " 2>/dev/null";
    FetchModelRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The status is still -1 here, as for a run that didn't exit.
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace toolstest
