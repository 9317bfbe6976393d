/*
 * Opens a privacy link in whichever desktop settings tool is installed. The link's pane selects
 * candidates from a fixed table, the first whose program is found in the search path wins, and a
 * short-lived shell starts it in the background. Choosing the command is separate from running it,
 * so the choice depends only on the link, the given path and the files on disk.
 */
#include "Platform/AppKit/DesktopSystemSettings.hpp"

#include "Platform/Foundation/Env.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <utility>

// Handed to the spawned shell, so the tool inherits this process's environment.
extern char** environ;

namespace platform {
namespace {

struct Candidate {
    std::string_view pane;
    std::string_view tool;
    std::string_view page;
};

// In order of preference for each pane.
constexpr std::array candidates{
    Candidate{DesktopSystemSettings::microphonePane, "gnome-control-center", "sound"},
    Candidate{DesktopSystemSettings::microphonePane, "systemsettings", "kcm_pulseaudio"},
    Candidate{DesktopSystemSettings::microphonePane, "pavucontrol", "--tab=4"},
    Candidate{DesktopSystemSettings::accessibilityPane, "gnome-control-center", "universal-access"},
    Candidate{DesktopSystemSettings::accessibilityPane, "systemsettings", "kcm_access"},
    Candidate{DesktopSystemSettings::inputMonitoringPane, "gnome-control-center", "keyboard"},
    Candidate{DesktopSystemSettings::inputMonitoringPane, "systemsettings", "kcm_keyboard"},
};

// The pane a privacy link names: the text after its "?".
std::string_view paneOf(std::string_view url)
{
    // "x:y?Privacy_Microphone" gives "Privacy_Microphone". Without a "?" the result is empty,
    // which equals no candidate's pane; anything after the pane's name would also prevent a match.
    const auto query = url.find('?');
    return query == std::string_view::npos ? std::string_view{} : url.substr(query + 1);
}

std::optional<std::string> findExecutable(std::string_view name, std::string_view searchPath)
{
    while (!searchPath.empty()) {
        const auto end = searchPath.find(':');
        const std::string_view folder = searchPath.substr(0, end);
        // Empty entries are skipped: "/usr/bin::/bin" tries only /usr/bin and /bin.
        if (!folder.empty()) {
            const std::string candidate = (std::filesystem::path(folder) / name).string();
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        searchPath = end == std::string_view::npos ? std::string_view{} : searchPath.substr(end + 1);
    }
    return std::nullopt;
}

// Starts `command` through a shell that puts it in the background and ends at once, so the tool
// outlives nothing of ours and leaves no child to reap.
bool startDetached(const std::vector<std::string>& command)
{
    // The "sh" after the script becomes $0, so the command starts at $1 and "$@" passes each word
    // on intact, without the shell parsing it.
    std::vector<std::string> arguments{"/bin/sh", "-c", "\"$@\" </dev/null >/dev/null 2>&1 &", "sh"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // These pointers refer into `arguments`, which must stay unchanged until the spawn.
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t shell = 0;
    if (::posix_spawn(&shell, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // The wait is short because the shell exits once the tool is in the background. Status 0
    // speaks for the shell alone, not for how the tool fares.
    return ::waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::optional<std::vector<std::string>> DesktopSystemSettings::commandFor(std::string_view url,
                                                                          std::string_view searchPath)
{
    const std::string_view pane = paneOf(url);
    for (const Candidate& candidate : candidates) {
        if (candidate.pane != pane) {
            continue;
        }
        // With only pavucontrol in /usr/bin, the microphone pane passes over two candidates and
        // gives {"/usr/bin/pavucontrol", "--tab=4"}.
        if (auto tool = findExecutable(candidate.tool, searchPath)) {
            return std::vector<std::string>{std::move(*tool), std::string(candidate.page)};
        }
    }
    return std::nullopt;
}

bool DesktopSystemSettings::openURL(std::string_view url)
{
    // An unset PATH counts as empty, so no tool is found and the link is reported as not opened.
    const auto command = commandFor(url, Env::process().get("PATH").value_or(""));
    if (!command) {
        log_.notice("[Settings] No desktop settings to open for %{public}s", std::string(url));
        return false;
    }
    if (!startDetached(*command)) {
        log_.error("[Settings] Could not start %{public}s", command->front());
        return false;
    }
    return true;
}

} // namespace platform
