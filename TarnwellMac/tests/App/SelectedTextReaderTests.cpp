#include "TarnwellMac/App/SelectedTextReader.hpp"

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using platform::InMemoryElement;

TEST(SelectedTextReaderTests, ReturnsTheSelectionOnlyOfAnOrdinaryFieldOfTheFrontmostApplication)
{
    using Element = std::shared_ptr<InMemoryElement>;
    const struct {
        const char* reason;
        std::function<void(const Element&, platform::InMemoryAccessibility&)> arrange;
        std::optional<std::string> selection;
    } cases[] = {
        {"a selection in the frontmost application", [](auto&, auto&) {}, "selected words"},
        {"a password field is never read", [](const Element& e, auto&) { e->secure = true; }, std::nullopt},
        {"an element of another process (a floating panel)", [](const Element& e, auto&) { e->pid = 99; },
         std::nullopt},
        {"an element whose process is unknown", [](const Element& e, auto&) { e->pid.reset(); }, std::nullopt},
        {"an empty selection", [](const Element& e, auto&) { e->selection = ""; }, std::nullopt},
        {"an element without text", [](const Element& e, auto&) { e->selection.reset(); }, std::nullopt},
        {"no accessibility", [](auto&, platform::InMemoryAccessibility& a) { a.trusted = false; }, std::nullopt},
        {"no focused element", [](auto&, platform::InMemoryAccessibility& a) { a.setFocusedElement(nullptr); },
         std::nullopt},
        {"our hotkey's grab took the focused state away: the element that gained the focus last",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             a.setFocusedElement(nullptr);
             a.setLastFocusedElement(e);
         },
         "selected words"},
        {"the element that gained the focus last is still checked against the frontmost application",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             e->pid = 99;
             a.setFocusedElement(nullptr);
             a.setLastFocusedElement(e);
         },
         std::nullopt},
        {"a focused element in the active window comes before the last focus event",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             auto other = std::make_shared<InMemoryElement>();
             other->pid = 42;
             other->selection = "";
             a.setFocusedElement(other);
             a.setLastFocusedElement(e);
         },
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
        row.arrange(element, accessibility);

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
