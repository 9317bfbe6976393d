#include "TarnwellMac/App/SelectedTextReader.hpp"

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/AppKit/InMemoryWorkspace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using platform::InMemoryElement;

namespace {

// A field of process `pid` with a selection of its own.
std::shared_ptr<InMemoryElement> otherField(pid_t pid)
{
    auto field = std::make_shared<InMemoryElement>();
    field->pid = pid;
    // Differs from the "selected words" of the main element, so the result tells which of the two
    // was read.
    field->selection = "other words";
    return field;
}

} // namespace

// Each case starts from a readable selection and changes only what its reason names, so an empty
// result comes from that change.
TEST(SelectedTextReaderTests, ReturnsTheSelectionOnlyOfAnOrdinaryFieldOfTheFrontmostApplication)
{
    using Element = std::shared_ptr<InMemoryElement>;
    const struct {
        const char* reason;
        // Receives the element already focused and the accessibility object holding it. The
        // element is shared, so a change made to it is what the reader sees.
        std::function<void(const Element&, platform::InMemoryAccessibility&)> arrange;
        std::optional<std::string> selection;
    } cases[] = {
        {"a selection in the frontmost application", [](auto&, auto&) {}, "selected words"},
        {"a password field is never read", [](const Element& e, auto&) { e->secure = true; }, std::nullopt},
        {"an element of another process, and no focus of the frontmost application known",
         [](const Element& e, auto&) { e->pid = 99; }, std::nullopt},
        {"an element whose process is unknown", [](const Element& e, auto&) { e->pid.reset(); }, std::nullopt},
        {"an empty selection", [](const Element& e, auto&) { e->selection = ""; }, std::nullopt},
        {"an element without text", [](const Element& e, auto&) { e->selection.reset(); }, std::nullopt},
        {"no accessibility", [](auto&, platform::InMemoryAccessibility& a) { a.trusted = false; }, std::nullopt},
        {"no focused element", [](auto&, platform::InMemoryAccessibility& a) { a.setFocusedElement(nullptr); },
         std::nullopt},
        {"our hotkey's grab took the focused state away: the element of the frontmost application that gained the "
         "focus last",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             a.setFocusedElement(nullptr);
             // The last focus is filed under a process id; 42 is the frontmost application in
             // these cases.
             a.setLastFocusedElement(42, e);
         },
         "selected words"},
        {"a background program's hidden window announced a focus after the user selected: the frontmost "
         "application's own last focused element still counts",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             a.setFocusedElement(nullptr);
             a.setLastFocusedElement(42, e);
             // Set after the entry for 42, so a single "latest focus" shared by all processes
             // would yield "other words" or nothing. Keeping one for each process gives "selected
             // words".
             a.setLastFocusedElement(99, otherField(99));
         },
         "selected words"},
        {"the active window is another process's (a floating panel): the frontmost application's last focused "
         "element",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             // The focused element belongs to process 99 and is passed over, though it has a
             // selection of its own; the reader goes on to the last focus of 42.
             a.setFocusedElement(otherField(99));
             a.setLastFocusedElement(42, e);
         },
         "selected words"},
        {"only another process has had the focus",
         [](const Element&, platform::InMemoryAccessibility& a) {
             a.setFocusedElement(nullptr);
             a.setLastFocusedElement(99, otherField(99));
         },
         std::nullopt},
        {"a focused element in the active window comes before the frontmost application's last focus event",
         [](const Element& e, platform::InMemoryAccessibility& a) {
             // Both candidates belong to process 42, so the process id cannot decide between them.
             // "other words" shows that the present focus wins over the remembered one.
             a.setFocusedElement(otherField(42));
             a.setLastFocusedElement(42, e);
         },
         "other words"},
    };
    for (const auto& row : cases) {
        // New objects for each case, so that a focus or a lost permission set by one row does not
        // reach the next.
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

// No application is activated, though both the present and the last focus offer a readable element
// of process 42. Without a frontmost process to compare with, neither may be used.
TEST(SelectedTextReaderTests, WithoutAFrontmostApplicationNothingIsRead)
{
    platform::InMemoryAccessibility accessibility;
    platform::InMemoryWorkspace workspace;
    auto element = std::make_shared<InMemoryElement>();
    element->pid = 42;
    element->selection = "text";
    accessibility.setFocusedElement(element);
    accessibility.setLastFocusedElement(42, element);
    EXPECT_EQ(tarnwell::SelectedTextReader(accessibility, workspace).getSelectedText(), std::nullopt);
}
