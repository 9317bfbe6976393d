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
    std::optional<pid_t> processOf(Node element) const { return element->pid; }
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
        EXPECT_EQ(finder.lastFocused(), nullptr) << "our own field gained the focus last";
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

    finder.focusGained(&other.field);
    editor.focus();
    EXPECT_EQ(finder.focused(), &editor.field) << "the active window's focus is found by the walk";
    EXPECT_EQ(finder.lastFocused(), &editor.field) << "and becomes the last focused element";

    editor.grabFocusOut();
    EXPECT_EQ(finder.focused(), nullptr);
    EXPECT_EQ(finder.lastFocused(), &editor.field);

    finder.focusGained(&other.field);
    EXPECT_EQ(finder.lastFocused(), &other.field) << "a later focus event moves it";
}
