#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardReadTracker.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The X CLIPBOARD selection. What this process writes is served from its own thread for as long
// as it runs (and owns the selection); large formats go out in increments. Reading another
// owner's contents waits for it at most snapshotTimeLimit.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::seconds snapshotTimeLimit{2};
    // Formats beyond this total are left out of a snapshot.
    static constexpr std::size_t largestSnapshot = 64 * 1024 * 1024;

    // Throws X11Error when the display cannot be opened.
    explicit X11Pasteboard(const std::optional<std::string>& displayName = std::nullopt);
    ~X11Pasteboard() override;

    std::optional<std::string> string() override;
    Contents snapshot() override;
    ChangeCount setString(std::string_view text) override;
    ChangeCount setContents(Contents contents) override;
    ChangeCount changeCount() const override;
    std::uint64_t readCount(ChangeCount count) const override;
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) override;

private:
    struct Transfer;
    // All below run on the loop thread.
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    bool serve(const XSelectionRequestEvent& request, Atom property);
    void continueTransfer(const XPropertyEvent& event);
    void lostOwnership();
    Contents fetchContents(bool textOnly);
    std::optional<X11Connection::Property> fetch(Atom target, std::chrono::steady_clock::time_point deadline);
    std::optional<X11Connection::Property> fetchIncrements(std::chrono::steady_clock::time_point deadline);
    ChangeCount take(Contents contents);
    std::size_t chunkBytes() const;

    X11Connection connection_;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom transferProperty_ = None;

    // Loop thread only.
    std::shared_ptr<const Contents> owned_; // null while not ours
    ChangeCount ownedCount_ = 0;
    Time ownedSince_ = CurrentTime;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::optional<XSelectionEvent> reply_;
    bool incrementArrived_ = false;

    PasteboardReadTracker reads_;

    X11EventLoop loop_; // last: runs only while everything above exists
};

} // namespace platform
