/*
 * Runs the choice of settings tool against throwaway folders of fake executables, so the outcome
 * depends on what each case installs and not on the machine. The first test only asks commandFor
 * which command a privacy link maps to, given a search path, and starts nothing. The second goes
 * through openURL with PATH overridden, which does start the fake tool, and reads back the page
 * the tool was handed from the file it leaves behind.
 */
#include "Platform/AppKit/DesktopSystemSettings.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view microphone = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view accessibility =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr std::string_view inputMonitoring =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// A folder of stand-in settings tools; each writes its arguments to "<tool>.opened" when run.
struct ToolFolder {
    TemporaryDirectory root{"settings-tools"};

    // The tool counts as installed once this returns: the script is written, closed and marked
    // executable.
    void install(const std::string& tool) const
    {
        const fs::path script = root.path() / tool;
        // The stream is a temporary, closed at the end of this statement, before the script can be
        // run. The script writes to a ".tmp" file and renames it, so "<tool>.opened" never exists
        // half written and a reader may take its existence as the sign that the arguments are
        // complete.
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"" << (root.path() / (tool + ".opened")).string()
                              << ".tmp\" && mv \"" << (root.path() / (tool + ".opened")).string() << ".tmp\" \""
                              << (root.path() / (tool + ".opened")).string() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string path() const { return root.path().string(); }
};

TEST(DesktopSystemSettingsTest, EachPrivacyLinkOpensTheFirstInstalledSettingsPage)
{
    const struct {
        // Created in this order in one folder, which the lookup cannot see: the precedence a row
        // checks has to come from commandFor.
        std::vector<std::string> installed;
        std::string_view url;
        std::optional<std::vector<std::string>> command; // tool name and page
        const char* reason;
    } cases[] = {
        {{"gnome-control-center", "systemsettings"},
         microphone,
         {{"gnome-control-center", "sound"}},
         "GNOME's control centre comes first"},
        {{"systemsettings", "pavucontrol"}, microphone, {{"systemsettings", "kcm_pulseaudio"}}, "then KDE's"},
        {{"pavucontrol"},
         microphone,
         {{"pavucontrol", "--tab=4"}},
         "the volume control's input tab for the microphone"},
        {{"gnome-control-center"}, accessibility, {{"gnome-control-center", "universal-access"}}, "accessibility page"},
        {{"systemsettings"}, inputMonitoring, {{"systemsettings", "kcm_keyboard"}}, "keyboard page"},
        {{"pavucontrol"}, accessibility, std::nullopt, "a volume control has no accessibility page"},
        {{}, microphone, std::nullopt, "no settings tool installed"},
        {{"gnome-control-center"},
         "https://example.com/?Privacy_Microphone",
         {{"gnome-control-center", "sound"}},
         "the pane name decides, not the scheme"},
        {{"gnome-control-center"},
         "x-apple.systempreferences:com.apple.preference.security",
         std::nullopt,
         "a link without a pane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new folder for each row, so that a tool installed for one row cannot answer for the
        // next.
        ToolFolder tools;
        for (const auto& tool : c.installed) {
            tools.install(tool);
        }
        // The search path starts with a folder that does not exist, so the lookup must carry on to
        // the second entry.
        const auto command = DesktopSystemSettings::commandFor(c.url, "/nonexistent:" + tools.path());
        // Stops the test on a mismatch, so that c.command can be dereferenced below whenever
        // command holds a value.
        ASSERT_EQ(command.has_value(), c.command.has_value());
        if (command) {
            // The program comes back as a full path, the folder plus "/gnome-control-center" for
            // instance, while the row gives the bare name.
            EXPECT_EQ((*command)[0], tools.path() + "/" + (*c.command)[0]);
            EXPECT_EQ((*command)[1], (*c.command)[1]);
        }
    }
}

TEST(DesktopSystemSettingsTest, OpeningStartsTheToolWithoutWaitingForIt)
{
    ToolFolder tools;
    tools.install("gnome-control-center");
    const Env::Override path{{"PATH", tools.path()}};
    DesktopSystemSettings settings;

    ASSERT_TRUE(settings.openURL(accessibility));
    const fs::path opened = tools.root.path() / "gnome-control-center.opened";
    while (!fs::exists(opened)) {
        std::this_thread::yield(); // the tool runs detached; no clock is involved
    }
    std::string page;
    std::getline(std::ifstream(opened), page);
    EXPECT_EQ(page, "universal-access");

    // The first 20 characters are "x-apple.systemprefer", which name no pane. The tool is still
    // installed, so the refusal comes from the link.
    EXPECT_FALSE(settings.openURL(inputMonitoring.substr(0, 20)));
}

} // namespace
} // namespace platform
