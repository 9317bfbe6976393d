#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardReadTracker.hpp"
#include "Platform/AppKit/X11Connection.hpp"
#include "Platform/AppKit/X11EventLoop.hpp"
#include "Platform/AppKit/X11FocusedClient.hpp"
#include "Platform/AppKit/X11PasteboardEncodings.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// An X selection, CLIPBOARD unless told otherwise. What this process writes is served from its own
// thread for as long as it runs (and owns the selection); large formats go out in increments.
// Only fetches by the application that has the input focus count as reads (the paste's target;
// a clipboard manager's reads do not). Every change of owner moves the change count, between other
// clients too, as the server's XFixes extension reports it (without XFixes, only a take from this
// process is seen, and a selection left without an owner only once a read finds none there); a new
// owner is told apart as the focused application's, as a reader is.
// Reading another owner's contents waits answerTimeLimit for each of its answers (each increment of
// a large one too) and snapshotTimeLimit in all (takeString(): its own limit in all). One request
// left unanswered, or formats past the snapshot bound in all, make the whole contents unreadable,
// since what the owner holds would then be known only in part. A transfer given up is still taken
// to its end and dropped, so that an owner serving one reader at a time is not left waiting. An
// image offered in many encodings is taken once, in a lossless one, and its other encodings are
// made from it when first asked for, off this thread: such a request is answered once its encoding
// is made, others meanwhile at once.
// Besides the formats it holds, it answers TARGETS, TIMESTAMP and MULTIPLE (many targets in one
// request, as clipboard managers fetch what they save).
// At destruction, a CLIPBOARD this process still owns is handed to the clipboard manager where one
// runs, so that it outlives the process; every encoding is made for it at once.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::string_view clipboardSelection = "CLIPBOARD";
    static constexpr std::string_view primarySelection = "PRIMARY";
    static constexpr std::chrono::seconds answerTimeLimit{2};
    static constexpr std::chrono::seconds snapshotTimeLimit{8};
    // How long the destructor waits for the clipboard manager to take the contents over, counted
    // from the last request served or encoding made, and never while one is being made.
    static constexpr std::chrono::seconds handOverTimeLimit{3};
    // The whole hand-over's bound, so that a manager that keeps asking cannot hold the quit.
    static constexpr std::chrono::seconds handOverWholeLimit{30};
    // The most a snapshot holds, every format together, unless told otherwise: a clipboard holding
    // more is unreadable.
    static constexpr std::size_t largestSnapshot = 64 * 1024 * 1024;

    // `snapshotBound`: the most a snapshot holds; `encoders`: where images are made in the
    // encodings asked for; `clock`, which must outlive it: what every limit above is measured on.
    // Throws X11Error when the display cannot be opened.
    explicit X11Pasteboard(const std::optional<std::string>& displayName = std::nullopt,
                           std::string_view selection = clipboardSelection, std::size_t snapshotBound = largestSnapshot,
                           Executor& encoders = ThreadPool::shared(), const Clock& clock = SystemClock::shared());
    ~X11Pasteboard() override;

    std::optional<std::string> string() override;
    Contents snapshot() override;
    void takeSnapshot(std::function<void(std::optional<Contents>)> done) override;
    void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override;
    ChangeCount setString(std::string_view text) override;
    ChangeCount setContents(Contents contents) override;
    ChangeCount changeCount() const override;
    std::uint64_t readCount(ChangeCount count) const override;
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) override;
    bool takenByFocusedApplicationSince(ChangeCount count) const override;
    bool leftWithoutOwner(ChangeCount count) const override;
    std::optional<SelectionClaim> claim(ChangeCount count) const override;
    // Waits behind what the clipboard's thread does meanwhile.
    void catchUp(std::function<void()> done) override;

private:
    struct Transfer;
    struct Multiple;
    // A transfer given up, whose increments are still taken and dropped.
    struct Drain {
        Atom property;
        Clock::TimePoint lastProgress;
    };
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
    // Serves `request` now, or once the encoding it asks for is made.
    void answer(const XSelectionRequestEvent& request);
    // Answers `request` for `representation` of the content written at `count` with its `encoding`,
    // made since it was asked for; refuses it when the image could not be made so.
    void answerMade(const XSelectionRequestEvent& request, const PasteboardRepresentation& representation,
                    ChangeCount count, const X11PasteboardEncodings::Encoding& encoding);
    // Answers a MULTIPLE `request` once every encoding it names is made: each pair of its list of
    // (target, property) is served into its property, a refused pair's property replaced by None in
    // the list written back. Refused whole when the list cannot be read.
    void answerMultiple(const XSelectionRequestEvent& request);
    // Serves every pair of `multiple`, then tells the requestor.
    void answerPairs(Multiple& multiple);
    // Serves `target` of `multiple`'s contents into `property`; false when not served.
    bool servePair(const Multiple& multiple, Atom target, Atom property);
    // Puts what `target` names of `contents`, written at `count`, into the requestor's `property`;
    // false when not served. Encodings made from another format are not served here.
    bool serve(const XSelectionRequestEvent& request, Atom property, const std::string& target,
               const std::shared_ptr<const Contents>& contents, ChangeCount count);
    // Calls `serve` with the property the requestor is to find the answer in, then tells it that
    // answer (none when `serve` returns false). A requestor gone meanwhile is let be.
    void reply(const XSelectionRequestEvent& request, const std::function<bool(Atom property)>& serve);
    // `data` of `representation` into the requestor's `property`, in increments when large, with
    // `holder` kept until sent; a read of the content written at `count` when the focused
    // application asked.
    void send(const XSelectionRequestEvent& request, Atom property, const PasteboardRepresentation& representation,
              std::span<const unsigned char> data, std::shared_ptr<const void> holder, ChangeCount count);
    void continueTransfer(const XPropertyEvent& event);
    void lostOwnership();
    // Asks for every change of the selection's owner, where the server has XFixes.
    void watchOwners();
    // A change of owner XFixes reports: counted unless it is this process's own change, one made
    // before this process's latest, or the take a SelectionClear counted already. Then notes what
    // it tells of the new owner.
    void ownerChanged(const XFixesSelectionNotifyEvent& notice);
    // Notes of the change marked `count` that `owner` (None: nobody) holds the selection since:
    // left without an owner, or taken by the application with the input focus.
    void noteNewOwner(ChangeCount count, Window owner);
    // None when another client owns the selection and left any request unanswered in time (each
    // answer within answerTimeLimit, all by `deadline`), or offers more than the snapshot bound in all.
    // Empty when nobody owns it; without XFixes, the current change, unless this process still
    // holds it, is then noted as left without an owner.
    std::optional<Contents> fetchContents(bool textOnly, Clock::TimePoint deadline);
    // fetchContents() within snapshotTimeLimit.
    std::optional<Contents> fetchContents(bool textOnly);
    // The image offered under `targets`, in the best lossless encoding the owner delivers, into
    // `contents`; the other encodings are added as made from it. The outcome is fetch()'s (its
    // value moved into `contents`); refused when no lossless encoding came, and nothing is added.
    Fetched fetchImage(const std::vector<Atom>& targets, Clock::TimePoint deadline, std::size_t room,
                       Contents& contents);
    // The targets another owner offers; none when it did not answer.
    std::optional<std::vector<Atom>> offeredTargets(Clock::TimePoint deadline);
    // Each answer within answerTimeLimit, all by `deadline`; more than `room` bytes are not taken.
    // A transfer left unfinished is drained, and its property left to the owner.
    Fetched fetch(Atom target, Clock::TimePoint deadline, std::size_t room);
    // One request for `target` through transferProperty_, as fetch() describes.
    Fetched convert(Atom target, Clock::TimePoint deadline, std::size_t room);
    // `announced`: the owner's lower bound of the size.
    Fetched fetchIncrements(Clock::TimePoint deadline, std::size_t room, std::size_t announced);
    // Takes and drops what the owner still sends to `property`, until the transfer ends or stalls.
    void drain(Atom property);
    void drainIncrement(Drain& drained, const XPropertyEvent& event);
    void handToClipboardManager();
    // True once the clipboard `manager` answers; false after handOverTimeLimit with nothing served,
    // or once handOverWholeLimit has passed.
    bool awaitHandOver(Atom manager);
    ChangeCount take(Contents contents);
    // From now on claim(`count`) names `owner`.
    void claimed(ChangeCount count, Window owner);
    std::size_t chunkBytes() const;

    X11Connection connection_;
    const Clock& clock_;
    std::size_t snapshotBound_;
    Window window_ = None;
    std::string selectionName_;
    Atom selection_ = None;
    Atom transferProperty_ = None; // loop thread only once the loop runs

    // Loop thread only.
    X11FocusedClient focus_;
    std::shared_ptr<const Contents> owned_; // null while not ours
    ChangeCount ownedCount_ = 0;
    Time ownedSince_ = CurrentTime;
    int ownerChangeEvent_ = -1;         // XFixes' selection notification; -1 without XFixes
    unsigned long ownChangeSerial_ = 0; // the request of this process's latest change of owner
    bool releaseUnreported_ = false;    // that change gave the selection up; its notification is due
    bool clearUnreported_ = false;      // a SelectionClear counted a take whose notification is due
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::vector<Drain> drains_;
    std::optional<XSelectionEvent> reply_;
    bool incrementArrived_ = false;
    unsigned propertiesLeft_ = 0; // to owners that may still write to them
    std::uint64_t served_ = 0;    // answers and increments sent
    X11PasteboardEncodings encodings_;

    PasteboardReadTracker reads_;

    // The owner the server names while the content at claimedCount_ is there.
    mutable std::mutex claimMutex_;
    ChangeCount claimedCount_ = 0;
    Window claimedOwner_ = None;

    X11EventLoop loop_; // last: runs only while everything above exists
};

} // namespace platform
