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
// a large one too) and snapshotTimeLimit in all. One request left unanswered, or formats past
// largestSnapshot in all, make the whole contents unreadable, since what the owner holds would then
// be known only in part. At destruction, a CLIPBOARD this process still owns is handed to the
// clipboard manager where one runs, so that it outlives the process.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::string_view clipboardSelection = "CLIPBOARD";
    static constexpr std::string_view primarySelection = "PRIMARY";
    static constexpr std::chrono::seconds answerTimeLimit{2};
    static constexpr std::chrono::seconds snapshotTimeLimit{8};
    // How long the destructor waits for the clipboard manager to take the contents over.
    static constexpr std::chrono::seconds handOverTimeLimit{3};
    // The most a snapshot holds, every format together: a clipboard holding more is unreadable.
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
    // What one request to another owner brought.
    struct Fetched {
        enum class Outcome {
            delivered,  // `value` holds it
            refused,    // the owner has nothing for it
            unanswered, // an answer (or an increment) did not come in time
            tooLarge,   // more than the snapshot can still hold
        };
        Outcome outcome = Outcome::refused;
        X11Connection::Property value;
    };
    // All below run on the loop thread.
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    bool serve(const XSelectionRequestEvent& request, Atom property);
    void continueTransfer(const XPropertyEvent& event);
    void lostOwnership();
    // None when another client owns the selection and left any request unanswered in time, or
    // offers more than largestSnapshot in all.
    std::optional<Contents> fetchContents(bool textOnly);
    // The targets another owner offers; none when it did not answer.
    std::optional<std::vector<Atom>> offeredTargets(std::chrono::steady_clock::time_point deadline);
    // Each answer within answerTimeLimit, all by `deadline`; more than `room` bytes are not taken.
    // A transfer left unfinished leaves its property to the owner.
    Fetched fetch(Atom target, std::chrono::steady_clock::time_point deadline, std::size_t room);
    // One request for `target` through transferProperty_, as fetch() describes.
    Fetched convert(Atom target, std::chrono::steady_clock::time_point deadline, std::size_t room);
    // `announced`: the owner's lower bound of the size.
    Fetched fetchIncrements(std::chrono::steady_clock::time_point deadline, std::size_t room, std::size_t announced);
    void handToClipboardManager();
    ChangeCount take(Contents contents);
    std::size_t chunkBytes() const;

    X11Connection connection_;
    Window window_ = None;
    Atom selection_ = None;
    Atom transferProperty_ = None; // loop thread only once the loop runs

    // Loop thread only.
    std::shared_ptr<const Contents> owned_; // null while not ours
    ChangeCount ownedCount_ = 0;
    Time ownedSince_ = CurrentTime;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::optional<XSelectionEvent> reply_;
    bool incrementArrived_ = false;
    unsigned propertiesLeft_ = 0; // to owners that may still write to them

    PasteboardReadTracker reads_;

    X11EventLoop loop_; // last: runs only while everything above exists
};

} // namespace platform
