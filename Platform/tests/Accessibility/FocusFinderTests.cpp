#include "Platform/Accessibility/FocusFinder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace {

constexpr pid_t ownPid = 100;
constexpr pid_t editorPid = 200;

struct FakeElement {
    pid_t pid;
    bool gone = false; // its application has left the bus, which no longer names its process
    bool active = false;
    bool focused = false;
    bool showing = true;
    std::vector<FakeElement*> children;
};

// A tree that counts the questions each process is asked (its process id is the bus's to tell).
class FakeTree {
public:
    using Node = const FakeElement*;

    std::vector<Node> applications() const { return applications_; }
    std::optional<pid_t> processOf(Node element) const
    {
        return element->gone ? std::nullopt : std::optional<pid_t>(element->pid);
    }
    std::vector<Node> children(Node element)
    {
        ++questions[element->pid];
        return {element->children.begin(), element->children.end()};
    }
    bool isActive(Node element) { return asked(element)->active; }
    bool isFocused(Node element) { return asked(element)->focused; }
    bool isShowing(Node element) { return asked(element)->showing; }

    std::vector<Node> applications_;
    std::map<pid_t, int> questions;

private:
    Node asked(Node element)
    {
        ++questions[element->pid];
        return element;
    }
};

// An application with one window holding one text field.
struct FakeApplication {
    explicit FakeApplication(pid_t pid) : application{pid}, window{pid}, field{pid}
    {
        application.children = {&window};
        window.children = {&field};
    }
    // The window is the active one and the field has the focus: no grab of ours is held.
    void focus()
    {
        window.active = true;
        field.focused = true;
    }
    // What GTK does while our hotkey's passive grab is held: the keyboard focus stays, the states go.
    void grabFocusOut()
    {
        window.active = false;
        field.focused = false;
    }

    FakeElement application;
    FakeElement window;
    FakeElement field;
};

} // namespace

// Our own bridge answers on the thread that waits for it: any question to it waits out the call
// time limit, so a press would lose its first quarter second of speech.
TEST(FocusFinderTests, NeverAsksOurOwnApplication)
{
    const struct {
        const char* why;
        bool editorFocused;
        const FakeElement* expected; // nullptr: none; else the editor's field
    } cases[] = {
        {"our window is active, the editor's too (our own window comes first on the bus)", true, nullptr},
        {"only our window is active", false, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        FakeApplication own(ownPid);
        FakeApplication editor(editorPid);
        own.focus();
        if (row.editorFocused) {
            editor.focus();
        }
        FakeTree tree;
        tree.applications_ = {&own.application, &editor.application};
        platform::FocusFinder finder(tree, ownPid);

        const FakeElement* found = finder.focused();
        finder.focusGained(&own.field);

        EXPECT_EQ(found, row.editorFocused ? &editor.field : nullptr);
        EXPECT_EQ(tree.questions[ownPid], 0);
        EXPECT_EQ(finder.lastFocusedIn(ownPid), nullptr) << "our own field's focus is never kept";
        EXPECT_EQ(finder.lastFocusedIn(editorPid), row.editorFocused ? &editor.field : nullptr)
            << "the editor's is kept whatever gained the focus after it";
    }
}

// While our hotkey is held no window is active and no element focused: the element the user was
// in is the one that last gained the focus.
TEST(FocusFinderTests, TheLastFocusedElementOutlivesTheStatesAGrabTakesAway)
{
    FakeApplication editor(editorPid);
    FakeApplication other(300);
    FakeTree tree;
    tree.applications_ = {&other.application, &editor.application};
    platform::FocusFinder finder(tree, ownPid);

    editor.focus();
    EXPECT_EQ(finder.focused(), &editor.field) << "the active window's focus is found by the walk";
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &editor.field) << "and becomes the editor's last focused element";

    editor.grabFocusOut();
    EXPECT_EQ(finder.focused(), nullptr);
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &editor.field);

    FakeElement second{editorPid};
    finder.focusGained(&second);
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &second) << "a later focus event in the editor moves it";
}

// A background program (a clipboard manager) announces a focus in a window it never shows while the
// user's selection stays in the editor: each application's last focused element is its own.
TEST(FocusFinderTests, AnotherApplicationsFocusLeavesTheEditorsLastFocusedElement)
{
    FakeApplication editor(editorPid);
    FakeApplication background(300);
    FakeTree tree;
    platform::FocusFinder finder(tree, ownPid);

    EXPECT_EQ(finder.focusGained(&editor.field), editorPid);
    EXPECT_EQ(finder.focusGained(&background.field), 300);
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &editor.field);
    EXPECT_EQ(finder.lastFocusedIn(300), &background.field);

    background.field.gone = true;
    FakeElement vanishing{400, true};
    EXPECT_EQ(finder.focusGained(&vanishing), std::nullopt) << "an element whose process cannot be read";
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &editor.field);
    EXPECT_EQ(finder.lastFocusedIn(400), nullptr);
}

// Applications that have quit are not kept for ever: the least recently focused one goes first,
// and an application focused again is as recent as a new one.
TEST(FocusFinderTests, KeepsTheMostRecentlyFocusedApplicationsOnly)
{
    using Finder = platform::FocusFinder<FakeTree>;
    FakeTree tree;
    Finder finder(tree, ownPid);
    std::vector<FakeElement> fields;
    for (std::size_t i = 0; i < Finder::applicationsRemembered; ++i) {
        fields.push_back(FakeElement{static_cast<pid_t>(1000 + i)});
    }
    FakeElement editorsField{editorPid};
    finder.focusGained(&editorsField);
    finder.focusGained(&fields[0]);
    for (std::size_t i = 1; i + 1 < Finder::applicationsRemembered; ++i) {
        finder.focusGained(&fields[i]);
    }
    finder.focusGained(&editorsField); // the user came back to the editor
    finder.focusGained(&fields[Finder::applicationsRemembered - 1]);

    EXPECT_EQ(finder.lastFocusedIn(fields[0].pid), nullptr) << "the least recently focused is forgotten";
    EXPECT_EQ(finder.lastFocusedIn(editorPid), &editorsField);
    EXPECT_EQ(finder.lastFocusedIn(fields[1].pid), &fields[1]);
    EXPECT_EQ(finder.lastFocusedIn(fields[Finder::applicationsRemembered - 1].pid),
              &fields[Finder::applicationsRemembered - 1]);
}
