#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// Finds the element that has the keyboard focus in another application, and keeps each
// application's last focused element, over an accessibility tree `Tree` that offers:
//   Tree::Node                          a handle to one element; empty (false) for none
//   applications() -> vector<Node>      the desktop's applications
//   processOf(Node) -> optional<pid_t>  the process owning the element, asked of the bus only
//   children(Node) -> vector<Node>, isActive(Node), isFocused(Node), isShowing(Node)
//                                       asked of the application that owns the element
// Our own application is never asked anything: its accessibility bridge answers on our main
// thread, which is the thread that waits for the answer, so every question would wait for the
// whole call time limit. Not thread-safe: one thread owns it.
template <class Tree>
class FocusFinder {
public:
    using Node = typename Tree::Node;

    // The most elements searched for the focus in one window.
    static constexpr int largestSearch = 5000;

    // How many applications' last focused elements are kept: the least recently focused one is
    // forgotten first, so applications that have quit do not pile up.
    static constexpr std::size_t applicationsRemembered = 32;

    FocusFinder(Tree& tree, pid_t ownProcess) : tree_(tree), ownProcess_(ownProcess) {}

    // The focused element of another application's active window, which also becomes its
    // application's last focused element; none when no such window is active or it has no focused
    // element.
    Node focused()
    {
        const Node window = activeWindow();
        if (!window) {
            return {};
        }
        Node element = focusedIn(window);
        if (element) {
            focusGained(element);
        }
        return element;
    }

    // The element of process `pid` that last gained the keyboard focus (from focusGained or
    // focused()), whether or not its window is still active, and whatever other applications
    // gained since; none when no element of it did, or when `pid` is our own process.
    Node lastFocusedIn(pid_t pid) const
    {
        const auto found = std::find_if(lastByApplication_.begin(), lastByApplication_.end(),
                                        [pid](const auto& entry) { return entry.first == pid; });
        return found != lastByApplication_.end() ? found->second : Node{};
    }

    // Notes that `element` gained the keyboard focus in its application; returns that application's
    // process. Nothing is noted for an element of our own application, nor for one whose process
    // cannot be read (its application is gone), for which none is returned.
    std::optional<pid_t> focusGained(Node element)
    {
        const auto pid = tree_.processOf(element);
        if (!pid || *pid == ownProcess_) {
            return pid;
        }
        std::erase_if(lastByApplication_, [&](const auto& entry) { return entry.first == *pid; });
        if (lastByApplication_.size() == applicationsRemembered) {
            lastByApplication_.erase(lastByApplication_.begin());
        }
        lastByApplication_.emplace_back(*pid, std::move(element));
        return pid;
    }

private:
    bool isOwn(const Node& element) const { return tree_.processOf(element) == std::optional<pid_t>(ownProcess_); }

    Node activeWindow()
    {
        for (const Node& application : tree_.applications()) {
            if (isOwn(application)) {
                continue;
            }
            for (const Node& window : tree_.children(application)) {
                if (tree_.isActive(window)) {
                    return window;
                }
            }
        }
        return {};
    }

    Node focusedIn(const Node& window)
    {
        // Depth first, bounded: toolkits without the collection interface must be walked.
        std::vector<Node> pending = {window};
        int searched = 0;
        while (!pending.empty() && searched++ < largestSearch) {
            Node next = std::move(pending.back());
            pending.pop_back();
            if (tree_.isFocused(next)) {
                return next;
            }
            if (next == window || tree_.isShowing(next)) {
                auto children = tree_.children(next);
                pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                               std::make_move_iterator(children.rend()));
            }
        }
        return {};
    }

    Tree& tree_;
    const pid_t ownProcess_;
    // Each application's last focused element, the least recently focused first.
    std::vector<std::pair<pid_t, Node>> lastByApplication_;
};

} // namespace platform
