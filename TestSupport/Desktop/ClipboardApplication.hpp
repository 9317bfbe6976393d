#pragma once

// Another application's side of the clipboard, on an X connection of its own, for the desktop tests.

#include "TestSupport/Desktop/DesktopSession.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop_test {

// An application on a connection of its own: a window that can take the input focus, and a hidden
// one it fetches the clipboard through, as toolkits do. A background one, such as a clipboard
// manager, has only the hidden window, so that it takes the focus from no one.
class ClipboardApplication {
public:
    // How long an owner may take over each answer: one that encodes a 4K screenshot on request
    // takes 0.6 s alone and over 6 s on a machine loaded three times over.
    static constexpr auto answerLimit = std::chrono::seconds(30);

    enum class Kind { windowed, background };

    explicit ClipboardApplication(const std::string& display, Kind kind = Kind::windowed)
        : display_(XOpenDisplay(display.c_str()))
    {
        hidden_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display_, hidden_, PropertyChangeMask);
        if (kind == Kind::background) {
            XSync(display_, False);
            return;
        }
        shown_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display_, shown_, StructureNotifyMask);
        XMapWindow(display_, shown_);
        XSync(display_, False);
        await([&](const XEvent& event) { return event.type == MapNotify; });
    }
    ~ClipboardApplication() { XCloseDisplay(display_); }
    ClipboardApplication(const ClipboardApplication&) = delete;
    ClipboardApplication& operator=(const ClipboardApplication&) = delete;

    // The window that takes the input focus; windowed only, as are focus() and loseFocus().
    Window window() const { return shown_; }

    void focus()
    {
        XSetInputFocus(display_, shown_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    void loseFocus()
    {
        XSetInputFocus(display_, None, RevertToNone, CurrentTime);
        XSync(display_, False);
    }

    // Takes the clipboard over from its hidden window, as a toolkit does on a copy; it answers no
    // request for what it holds.
    void takeClipboard()
    {
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), hidden_, CurrentTime);
        XSync(display_, False);
    }

    // The clipboard's `target` as this application fetches it (in Xlib's client layout); none when
    // refused or late.
    std::optional<std::vector<unsigned char>> fetch(const std::string& target)
    {
        const Atom property = XInternAtom(display_, "FETCHED", False);
        if (!answered(target, property)) {
            return std::nullopt;
        }
        auto first = take(property);
        if (!first || first->type != XInternAtom(display_, "INCR", False)) {
            return first ? std::optional(first->data) : std::nullopt;
        }
        std::vector<unsigned char> whole;
        while (true) { // each increment after the last is taken, up to the empty one
            if (!await([&](const XEvent& event) {
                    return event.type == PropertyNotify && event.xproperty.state == PropertyNewValue;
                })) {
                return std::nullopt;
            }
            const auto chunk = take(property);
            if (!chunk || chunk->data.empty()) {
                return whole;
            }
            whole.insert(whole.end(), chunk->data.begin(), chunk->data.end());
        }
    }

    struct Taken {
        Atom type;
        std::vector<unsigned char> data;
    };

    // Each of `targets` fetched with one MULTIPLE request, as clipboard managers fetch what they
    // save, in the same order: none for a pair the owner refused (its property None in the list it
    // wrote back). None in all when the request was refused or late, or a pair's answer is missing.
    std::optional<std::vector<std::optional<std::vector<unsigned char>>>>
    fetchMultiple(const std::vector<std::string>& targets)
    {
        std::vector<long> pairs;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            pairs.push_back(static_cast<long>(XInternAtom(display_, targets[i].c_str(), False)));
            pairs.push_back(static_cast<long>(XInternAtom(display_, ("PAIR_" + std::to_string(i)).c_str(), False)));
        }
        const Atom list = XInternAtom(display_, "MULTIPLE_LIST", False);
        XChangeProperty(display_, hidden_, list, XInternAtom(display_, "ATOM_PAIR", False), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        if (!answered("MULTIPLE", list)) {
            return std::nullopt;
        }
        const auto answered = take(list);
        if (!answered || answered->data.size() != pairs.size() * sizeof(long)) {
            return std::nullopt;
        }
        std::memcpy(pairs.data(), answered->data.data(), answered->data.size());
        std::vector<std::optional<std::vector<unsigned char>>> values(targets.size());
        std::map<Atom, std::size_t> incremental; // property, pair: each taken as its increments come
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Atom property = static_cast<Atom>(pairs[2 * i + 1]);
            if (property == None) {
                continue;
            }
            auto first = take(property); // deleting an INCR announcement asks for the first increment
            if (!first || first->type == None) {
                return std::nullopt;
            }
            values[i] = std::vector<unsigned char>();
            if (first->type == XInternAtom(display_, "INCR", False)) {
                incremental[property] = i;
            } else {
                values[i] = std::move(first->data);
            }
        }
        while (!incremental.empty()) {
            XEvent event{};
            if (!await([&](const XEvent& candidate) {
                    event = candidate;
                    return candidate.type == PropertyNotify && candidate.xproperty.state == PropertyNewValue &&
                           incremental.contains(candidate.xproperty.atom);
                })) {
                return std::nullopt;
            }
            const auto found = incremental.find(event.xproperty.atom);
            const auto chunk = take(found->first);
            if (!chunk || chunk->data.empty()) {
                incremental.erase(found);
                continue;
            }
            auto& value = *values[found->second];
            value.insert(value.end(), chunk->data.begin(), chunk->data.end());
        }
        return values;
    }

    // The names of the targets the clipboard offers; none when it does not say.
    std::optional<std::vector<std::string>> targets()
    {
        const auto atoms = fetch("TARGETS");
        if (!atoms) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (std::size_t i = 0; i + sizeof(long) <= atoms->size(); i += sizeof(long)) {
            long atom = 0;
            std::memcpy(&atom, atoms->data() + i, sizeof(long));
            char* name = XGetAtomName(display_, static_cast<Atom>(atom));
            names.emplace_back(name != nullptr ? name : "");
            XFree(name);
        }
        return names;
    }

private:
    // Asks the clipboard's owner for `target` into `property`: false when it refused or was late.
    bool answered(const std::string& target, Atom property)
    {
        XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, target.c_str(), False),
                          property, hidden_, CurrentTime);
        XFlush(display_);
        XEvent reply{};
        return await([&](const XEvent& event) {
            reply = event;
            return event.type == SelectionNotify;
        }) && reply.xselection.property != None;
    }

    // Reads and deletes `property` of the hidden window.
    std::optional<Taken> take(Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, hidden_, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items,
                               &left, &data) != Success) {
            return std::nullopt;
        }
        const std::size_t bytes = items * (format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8));
        Taken taken{.type = type, .data = std::vector<unsigned char>(data, data + bytes)};
        XFree(data);
        return taken;
    }

    // Waits for an event `wanted` accepts, answerLimit at most.
    template <typename Wanted>
    bool await(Wanted wanted)
    {
        const auto deadline = desktop_test::Clock::now() + answerLimit;
        while (desktop_test::Clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (wanted(event)) {
                    return true;
                }
            }
            pollfd descriptor{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
            poll(&descriptor, 1, 100);
        }
        return false;
    }

    Display* display_;
    Window shown_ = None;
    Window hidden_ = None;
};

} // namespace desktop_test
