#include "TarnwellMac/App/SelectedTextReader.hpp"

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using platform::InMemoryElement;

TEST(SelectedTextReaderTests, ReturnsTheSelectionOnlyOfAnOrdinaryFieldOfTheFrontmostApplication)
{
    const struct {
        const char* reason;
        std::function<void(InMemoryElement&, platform::InMemoryAccessibility&)> arrange;
        std::optional<std::string> selection;
    } cases[] = {
        {"a selection in the frontmost application", [](auto&, auto&) {}, "selected words"},
        {"a password field is never read", [](InMemoryElement& e, auto&) { e.secure = true; }, std::nullopt},
        {"an element of another process (a floating panel)", [](InMemoryElement& e, auto&) { e.pid = 99; },
         std::nullopt},
        {"an element whose process is unknown", [](InMemoryElement& e, auto&) { e.pid.reset(); }, std::nullopt},
        {"an empty selection", [](InMemoryElement& e, auto&) { e.selection = ""; }, std::nullopt},
        {"an element without text", [](InMemoryElement& e, auto&) { e.selection.reset(); }, std::nullopt},
        {"no accessibility", [](auto&, platform::InMemoryAccessibility& a) { a.trusted = false; }, std::nullopt},
        {"no focused element", [](auto&, platform::InMemoryAccessibility& a) { a.setFocusedElement(nullptr); },
         std::nullopt},
    };
    for (const auto& row : cases) {
        platform::InMemoryAccessibility accessibility;
        platform::InMemoryWorkspace workspace;
        auto element = std::make_shared<InMemoryElement>();
        element->pid = 42;
        element->selection = "selected words";
        accessibility.setFocusedElement(element);
        workspace.activate(platform::RunningApplication{.bundleIdentifier = "gedit", .processIdentifier = 42});
        row.arrange(*element, accessibility);

        tarnwell::SelectedTextReader reader(accessibility, workspace);
        EXPECT_EQ(reader.getSelectedText(), row.selection) << row.reason;
    }
}

TEST(SelectedTextReaderTests, NoFrontmostApplicationCountsAsProcessZero)
{
    platform::InMemoryAccessibility accessibility;
    platform::InMemoryWorkspace workspace;
    auto element = std::make_shared<InMemoryElement>();
    element->pid = 42;
    element->selection = "text";
    accessibility.setFocusedElement(element);
    EXPECT_EQ(tarnwell::SelectedTextReader(accessibility, workspace).getSelectedText(), std::nullopt);
}
