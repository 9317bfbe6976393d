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

// An X selection, CLIPBOARD unless told otherwise. What this process writes is served from its own
// thread for as long as it runs (and owns the selection); large formats go out in increments.
// Reading another owner's contents waits answerTimeLimit for each of its answers (each increment of
// a large one too) and snapshotTimeLimit in all; one request left unanswered makes the whole
// contents unreadable, since what the owner holds is then known only in part. At destruction, a
// CLIPBOARD this process still owns is handed to the clipboard manager where one runs, so that it
// outlives the process.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::string_view clipboardSelection = "CLIPBOARD";
    static constexpr std::string_view primarySelection = "PRIMARY";
    static constexpr std::chrono::seconds answerTimeLimit{2};
    static constexpr std::chrono::seconds snapshotTimeLimit{8};
    // How long the destructor waits for the clipboard manager to take the contents over.
    static constexpr std::chrono::seconds handOverTimeLimit{3};
    // Formats beyond this total are left out of a snapshot.
    static constexpr std::size_t largestSnapshot = 64 * 1024 * 1024;

    // Throws X11Error when the display cannot be opened.
    explicit X11Pasteboard(const std::optional<std::string>& displayName = std::nullopt,
                           std::string_view selection = clipboardSelection);
    ~X11Pasteboard() override;

    std::optional<std::string> string() override;
    Contents snapshot() override;
    void takeSnapshot(std::function<void(std::optional<Contents>)> done) override;
    ChangeCount setString(std::string_view text) override;
    ChangeCount setContents(Contents contents) override;
    ChangeCount changeCount() const override;
    std::uint64_t readCount(ChangeCount count) const override;
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) override;

private:
    struct Transfer;
    // What one request to another owner brought: its value, none when the owner refused it or it
    // passed largestSnapshot, and whether the owner answered in time at all.
    struct Fetched {
        std::optional<X11Connection::Property> value;
        bool answered = true;
    };
    // All below run on the loop thread.
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    bool serve(const XSelectionRequestEvent& request, Atom property);
    void continueTransfer(const XPropertyEvent& event);
    void lostOwnership();
    // None when another client owns the selection and left any request unanswered in time.
    std::optional<Contents> fetchContents(bool textOnly);
    // The targets another owner offers; none when it did not answer.
    std::optional<std::vector<Atom>> offeredTargets(std::chrono::steady_clock::time_point deadline);
    // Each answer within answerTimeLimit, all by `deadline`.
    Fetched fetch(Atom target, std::chrono::steady_clock::time_point deadline);
    Fetched fetchIncrements(std::chrono::steady_clock::time_point deadline);
    void handToClipboardManager();
    ChangeCount take(Contents contents);
    std::size_t chunkBytes() const;

    X11Connection connection_;
    Window window_ = None;
    Atom selection_ = None;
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
