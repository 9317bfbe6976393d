/*
 * Owns an X selection on behalf of this process and reads it from other clients. Public calls that
 * need the display are run through loop_, whose events arrive in handle; reads wait inside the
 * loop, so other clients' requests are still answered meanwhile. Taking the selection stores
 * immutable shared contents, which requests then serve at once, in increments, or after an
 * encoding is made. Each change of owner advances the count in reads_, and losing the selection
 * drops the contents, while transfers under way keep their own reference to the bytes.
 */
#include "Platform/AppKit/X11Pasteboard.hpp"

#include "Platform/AppKit/X11PasteboardImages.hpp"
#include "Platform/Foundation/Logger.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace platform {

namespace {

// Targets that describe the selection rather than hold its contents.
constexpr std::array<std::string_view, 8> metaTargets = {
    "TARGETS", "TIMESTAMP", "MULTIPLE", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "SAVE_TARGETS", "INCR"};

// An increment transfer with no progress for this long is dropped, and so is one being drained.
constexpr auto staleTransfer = std::chrono::seconds(5);

// Bytes one item takes in memory, not on the wire: Xlib passes format 32 as an array of long,
// which is 8 bytes on 64-bit Linux. There, 400 bytes of format 32 are 50 items, while 400 bytes of
// format 16 are 200.
std::size_t itemSize(int format)
{
    return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
}

// When the owner's next answer is due: answerTimeLimit from `now`, and no later than `deadline`.
Clock::TimePoint answerBy(Clock::TimePoint now, Clock::TimePoint deadline)
{
    return std::min(now + X11Pasteboard::answerTimeLimit, deadline);
}

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "pasteboard");
    return logger;
}

} // namespace

// One large answer being sent piece by piece to another client's window. The pair of requestor and
// property identifies it, so one window can have several under way. It outlives the loss of the
// selection because holder keeps the bytes alive.
struct X11Pasteboard::Transfer {
    Window requestor;
    Atom property;
    Atom type;
    int format;
    std::span<const unsigned char> data;
    std::shared_ptr<const void> holder; // keeps `data`
    std::size_t offset = 0;             // bytes sent
    ChangeCount count;
    // Decided when the transfer starts and applied when it ends, so a fetch abandoned halfway is
    // not counted as a read.
    bool countsAsRead; // the focused application's fetch
    Clock::TimePoint lastProgress;
};

// A MULTIPLE request waiting for the encodings it names, with the contents it asks of.
struct X11Pasteboard::Multiple {
    XSelectionRequestEvent request;
    Atom listType;           // as the requestor wrote its list, to write it back so
    std::vector<long> pairs; // target, property, target, property...
    // Held here so that the answer comes from the contents owned at the time of the request, even
    // if the selection changes hands while encodings are made.
    std::shared_ptr<const Contents> contents;
    ChangeCount count;
    std::map<std::string, X11PasteboardEncodings::Encoding> made; // by target
    // Callbacks still to come before the pairs can be answered; the one that brings it to zero
    // sends the answer.
    std::size_t waiting = 0;
};

// The window is a 1 by 1 one placed off the screen and not mapped here: it serves as the
// selection's owner, as the requestor of conversions and as the holder of transferred properties.
// Finished encodings are posted back to loop_, so their callbacks run where the rest of the state
// is used.
X11Pasteboard::X11Pasteboard(const std::optional<std::string>& displayName, std::string_view selection,
                             std::size_t snapshotBound, Executor& encoders, const Clock& clock)
    : connection_(displayName),
      clock_(clock),
      snapshotBound_(snapshotBound),
      window_(XCreateSimpleWindow(connection_.display(), connection_.root(), -10, -10, 1, 1, 0, 0, 0)),
      selectionName_(selection),
      selection_(connection_.atom(selectionName_)),
      transferProperty_(connection_.atom("TARNWELL_CLIPBOARD")),
      focus_(connection_),
      encodings_(encoders, [this](std::function<void()> work) { loop_.post(std::move(work)); }),
      loop_(connection_, clock_, [this](XEvent& event) { handle(event); })
{
    loop_.call([this] {
        // Without property events on this window, the arrival of an increment from another owner
        // would go unseen and each large read would time out.
        XSelectInput(connection_.display(), window_, PropertyChangeMask);
        watchOwners();
        XFlush(connection_.display());
    });
}

// Asks the server to report each change of the selection's owner, including those between two
// other clients. Without XFixes, ownerChangeEvent_ keeps its negative value, which other methods
// take as the sign to find out about owners by asking.
void X11Pasteboard::watchOwners()
{
    int event = 0;
    int error = 0;
    if (XFixesQueryExtension(connection_.display(), &event, &error) != True) {
        log().error("[Pasteboard] the X server has no XFixes extension: a change of the clipboard's owner between "
                    "other applications goes unseen");
        return;
    }
    // Extension events are numbered from a base the server assigns, so the type to compare with in
    // handle is known only at run time.
    ownerChangeEvent_ = event + XFixesSelectionNotify;
    // The three masks cover the three ways an owner changes: another client takes or releases the
    // selection, the owner's window is destroyed, or its connection closes.
    XFixesSelectSelectionInput(connection_.display(), window_, selection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
}

// The order matters: the hand-over still serves requests from the window and waits for encodings,
// so it comes before either is closed. The final sync waits until the server has handled the
// window's destruction.
X11Pasteboard::~X11Pasteboard()
{
    loop_.call([this] {
        handToClipboardManager();
        encodings_.close();
        XDestroyWindow(connection_.display(), window_);
        XSync(connection_.display(), False);
    });
}

// A clipboard that could not be read counts as an empty one here. takeString keeps the two apart
// until it extracts the text.
std::optional<std::string> X11Pasteboard::string()
{
    return plainText(loop_.call([this] { return fetchContents(true); }).value_or(Contents{}));
}

Pasteboard::Contents X11Pasteboard::snapshot()
{
    return loop_.call([this] { return fetchContents(false); }).value_or(Contents{});
}

// Returns at once; done is called from the loop with nothing when the owner failed to deliver, and
// with empty contents when the selection has no owner.
void X11Pasteboard::takeSnapshot(std::function<void(std::optional<Contents>)> done)
{
    loop_.post([this, done = std::move(done)] { done(fetchContents(false)); });
}

void X11Pasteboard::takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done)
{
    // The deadline is fixed when the caller asks, not when the loop gets to the work, so time
    // spent queued counts against the limit.
    loop_.post([this, deadline = clock_.now() + limit, done = std::move(done)] {
        const auto contents = fetchContents(true, deadline);
        done(contents ? plainText(*contents) : std::nullopt);
    });
}

Pasteboard::ChangeCount X11Pasteboard::setString(std::string_view text)
{
    return setContents(textContents(text));
}

Pasteboard::ChangeCount X11Pasteboard::setContents(Contents contents)
{
    // The contents are captured by reference, which holds because the call returns only with the
    // count that take gives back.
    return loop_.call([this, &contents] { return take(std::move(contents)); });
}

Pasteboard::ChangeCount X11Pasteboard::changeCount() const
{
    return reads_.changeCount();
}

std::uint64_t X11Pasteboard::readCount(ChangeCount count) const
{
    return reads_.readCount(count);
}

void X11Pasteboard::whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback)
{
    reads_.whenRead(count, readsSoFar, std::move(callback));
}

bool X11Pasteboard::takenByFocusedApplicationSince(ChangeCount count) const
{
    return reads_.takenByFocusedApplicationSince(count);
}

bool X11Pasteboard::leftWithoutOwner(ChangeCount count) const
{
    return reads_.leftWithoutOwner(count);
}

// Gives the selection and its expected owner for a check right before a keystroke. It answers only
// while `count` is both the count last claimed and the current one: between an advance of the
// count and the matching call of claimed, the stored owner belongs to the older count, so there is
// no claim to give.
std::optional<SelectionClaim> X11Pasteboard::claim(ChangeCount count) const
{
    const std::lock_guard lock(claimMutex_);
    if (count != claimedCount_ || count != reads_.changeCount()) {
        return std::nullopt;
    }
    return SelectionClaim{.selection = selectionName_, .owner = claimedOwner_};
}

// By the time done runs, owner changes the server had reported before the sync are counted, so a
// caller that then compares change counts does not act on an old one.
void X11Pasteboard::catchUp(std::function<void()> done)
{
    loop_.post([this, done = std::move(done)] {
        // Once the server answers, every event it sent before is queued: handled next.
        XSync(connection_.display(), False);
        loop_.waitUntil([] { return true; }, clock_.now());
        done();
    });
}

// Stores the count and the owner under one lock, so that claim on another thread cannot pair a new
// count with the previous owner.
void X11Pasteboard::claimed(ChangeCount count, Window owner)
{
    const std::lock_guard lock(claimMutex_);
    claimedCount_ = count;
    claimedOwner_ = owner;
}

// Makes `contents` the selection's new value and returns its change count; empty contents give the
// selection up instead. The count advances before any request to the server, so those who compare
// counts see the old contents as replaced from the start.
Pasteboard::ChangeCount X11Pasteboard::take(Contents contents)
{
    Display* display = connection_.display();
    const ChangeCount count = reads_.replaced();
    if (contents.empty()) {
        if (owned_) {
            // The number of the request about to be sent. ownerChanged uses it to drop reports of
            // changes that came before this one.
            ownChangeSerial_ = NextRequest(display);
            releaseUnreported_ = true;
            // Releasing with the time of our own take leaves a later owner alone: the server
            // ignores a change whose time is earlier than the selection's last one.
            XSetSelectionOwner(display, selection_, None, ownedSince_);
            XFlush(display);
        }
        // With owned_ empty, the SelectionClear that our own release brings is ignored by handle
        // and does not advance the count a second time.
        owned_.reset();
        encodings_.forget();
        claimed(count, None);
        return count;
    }
    // A real server time is needed instead of CurrentTime: it is the value TIMESTAMP reports, and
    // handle compares it with the time of a SelectionClear to tell a late one from a real loss.
    const Time now = connection_.serverTime(window_);
    ownChangeSerial_ = NextRequest(display);
    releaseUnreported_ = false;
    XSetSelectionOwner(display, selection_, window_, now);
    // Setting the owner brings no reply, and the server ignores a request whose time is out of
    // range. Asking for the owner is how a failure shows.
    if (XGetSelectionOwner(display, selection_) != window_) {
        log().error("[Pasteboard] the X server did not give this process the clipboard");
        owned_.reset();
        // The count returned below is thereby no longer the current one, so claim gives nothing
        // for it.
        reads_.replaced(); // never ours
        return count;
    }
    owned_ = std::make_shared<const Contents>(std::move(contents));
    ownedCount_ = count;
    ownedSince_ = now;
    claimed(count, window_);
    return count;
}

// Dispatches each event from the connection, whether it arrives in the loop's normal course or
// while a read waits. It only records what a waiting read needs, in reply_ and incrementArrived_;
// the waiting code looks at those after each event.
void X11Pasteboard::handle(XEvent& event)
{
    switch (event.type) {
    case SelectionRequest:
        answer(event.xselectionrequest);
        break;
    case SelectionClear:
        // A clear dated before our latest take belongs to an earlier ownership and must not drop
        // the new contents. With ownedSince_ at 5000, a clear at 4990 is ignored and one at 5000
        // is honoured.
        if (event.xselectionclear.selection == selection_ && owned_ &&
            (event.xselectionclear.time == CurrentTime || event.xselectionclear.time >= ownedSince_)) {
            lostOwnership();
            // Tells ownerChanged that the XFixes report of this same change has been counted
            // already.
            clearUnreported_ = true;
        }
        break;
    case SelectionNotify:
        if (event.xselection.requestor == window_) {
            reply_ = event.xselection;
        }
        break;
    case PropertyNotify:
        // An event on another client's window can only concern an outgoing transfer. On our own
        // window, the current property feeds the read in progress, and properties given up by
        // earlier reads are drained.
        if (event.xproperty.window != window_) {
            continueTransfer(event.xproperty);
        } else if (event.xproperty.atom == transferProperty_ && event.xproperty.state == PropertyNewValue) {
            incrementArrived_ = true;
        } else if (const auto drained = std::ranges::find(drains_, event.xproperty.atom, &Drain::property);
                   drained != drains_.end()) {
            drainIncrement(*drained, event.xproperty);
        }
        break;
    default:
        if (event.type == ownerChangeEvent_) {
            ownerChanged(reinterpret_cast<const XFixesSelectionNotifyEvent&>(event));
        }
        break;
    }
    const auto now = clock_.now();
    // Stale entries are looked for after each event, not on a timer, so a transfer can stay
    // somewhat longer than the limit on a quiet connection. Dropping one releases its hold on the
    // bytes.
    std::erase_if(transfers_, [&](const auto& transfer) { return now - transfer->lastProgress > staleTransfer; });
    std::erase_if(drains_, [&](const Drain& drained) { return now - drained.lastProgress > staleTransfer; });
}

void X11Pasteboard::lostOwnership()
{
    // Counted before anything else: a paste's last look before its keystroke reads the count.
    const ChangeCount count = reads_.replaced();
    const Window owner = XGetSelectionOwner(connection_.display(), selection_);
    claimed(count, owner);
    // Only this reference goes. Increments still being sent and MULTIPLE requests still waiting
    // hold the contents themselves and finish normally.
    owned_.reset();
    encodings_.forget();
    if (ownerChangeEvent_ < 0) {
        // No notification follows to tell whose take it was: the owner the server names now does.
        noteNewOwner(count, owner);
    }
}

// Takes in the XFixes report of an owner change and counts it once, though the loss of our own
// ownership is announced by two events. If the clear moved the count from 7 to 8, the report that
// follows notes the new owner under 8; a change between two other clients has no clear and moves
// the count itself.
void X11Pasteboard::ownerChanged(const XFixesSelectionNotifyEvent& notice)
{
    // The server reports a take right after the SelectionClear it sent this process for it.
    const bool counted = std::exchange(clearUnreported_, false);
    // An event's serial is the last request of ours the server had handled when it made it.
    if (notice.serial < ownChangeSerial_ || notice.owner == window_) {
        return;
    }
    // Our own release is reported once with no owner, and take has counted it. The subtype check
    // keeps an owner's closing window or connection from being mistaken for it.
    if (releaseUnreported_ && notice.owner == None && notice.subtype == XFixesSetSelectionOwnerNotify) {
        releaseUnreported_ = false;
        return;
    }
    const ChangeCount count = counted ? reads_.changeCount() : reads_.replaced();
    if (!counted) {
        // The owner the keystroke's last look compares with the server's.
        claimed(count, notice.owner);
    }
    noteNewOwner(count, notice.owner);
}

// Records under `count` whether the selection was left empty or went to the application with the
// focus, such as when the user copies there. Other owners leave no note.
void X11Pasteboard::noteNewOwner(ChangeCount count, Window owner)
{
    if (owner == None) {
        reads_.noteLeftWithoutOwner(count);
    } else if (focus_.belongsToFocusedApplication(owner)) {
        reads_.noteTakenByFocusedApplication(count);
    }
}

// Answers one request for our contents. Refusals go through reply too, since a requestor left
// without any notice would wait until its own timeout.
void X11Pasteboard::answer(const XSelectionRequestEvent& request)
{
    if (request.selection != selection_ || !owned_) {
        reply(request, [](Atom) { return false; });
        return;
    }
    const std::string target = connection_.atomName(request.target);
    if (target == "MULTIPLE") {
        answerMultiple(request);
        return;
    }
    // Three targets that serve builds itself are not in the list, so not finding one here is no
    // refusal yet: serve decides.
    const auto found = std::ranges::find(*owned_, target, &PasteboardRepresentation::type);
    if (found == owned_->end() || found->madeFrom.empty()) {
        reply(request, [&](Atom property) { return serve(request, property, target, owned_, ownedCount_); });
        return;
    }
    // Made off this thread, which answers other requests meanwhile.
    encodings_.whenMade(owned_, *found,
                        [this, request, representation = *found,
                         count = ownedCount_](const X11PasteboardEncodings::Encoding& encoding) {
                            answerMade(request, representation, count, encoding);
                        });
}

void X11Pasteboard::answerMade(const XSelectionRequestEvent& request, const PasteboardRepresentation& representation,
                               ChangeCount count, const X11PasteboardEncodings::Encoding& encoding)
{
    if (!encoding) {
        log().error("[Pasteboard] the clipboard's image could not be made as %{public}s", representation.type);
    }
    reply(request, [&](Atom property) {
        if (encoding) {
            // The encoding is passed twice: once for its bytes and once as the holder that keeps
            // them alive during an incremental transfer.
            send(request, property, representation, encoding->bytes(), encoding, count);
        }
        return encoding != nullptr;
    });
}

// Starts the answer to a request for several targets at once. It collects the listed targets that
// must be encoded first, waits for all of them, and leaves the reply to answerPairs, so the
// requestor gets one notice after everything is in place.
void X11Pasteboard::answerMultiple(const XSelectionRequestEvent& request)
{
    // The list is in the property the request names: one without asks for nothing.
    const auto list =
        request.property == None ? std::nullopt : connection_.property(request.requestor, request.property);
    // The list must be whole pairs of atoms: a list of three is refused. An empty list passes and
    // is answered with an empty list.
    if (!list || list->format != 32 || list->items % 2 != 0) {
        reply(request, [](Atom) { return false; });
        return;
    }
    auto multiple = std::make_shared<Multiple>(Multiple{.request = request,
                                                        .listType = list->type,
                                                        .pairs = std::vector<long>(list->items),
                                                        .contents = owned_,
                                                        .count = ownedCount_,
                                                        .made = {},
                                                        .waiting = 0});
    // The bytes can be copied straight across because format 32 items are already held as long,
    // the element type of pairs.
    std::memcpy(multiple->pairs.data(), list->data.data(), list->data.size());
    std::vector<const PasteboardRepresentation*> toMake;
    for (std::size_t i = 0; i < multiple->pairs.size(); i += 2) {
        const std::string target = connection_.atomName(static_cast<Atom>(multiple->pairs[i]));
        const auto found = std::ranges::find(*owned_, target, &PasteboardRepresentation::type);
        if (found != owned_->end() && !found->madeFrom.empty()) {
            toMake.push_back(&*found);
        }
    }
    // One more than the encodings awaited, until every wait has started: some may be made already.
    multiple->waiting = toMake.size() + 1;
    const auto madeOne = [this, multiple] {
        if (--multiple->waiting == 0) {
            answerPairs(*multiple);
        }
    };
    for (const PasteboardRepresentation* representation : toMake) {
        encodings_.whenMade(
            owned_, *representation,
            [multiple, madeOne, target = representation->type](const X11PasteboardEncodings::Encoding& encoding) {
                // A failed encoding is stored as well, as a null entry, so that servePair can tell
                // a failure from a target that needed no encoding.
                multiple->made[target] = encoding;
                madeOne();
            });
    }
    madeOne();
}

// Writes each pair's value to its own property, then the list back to the request's property. A
// pair that failed has its property replaced by None: of PNG to A and text to B with a failed PNG,
// the requestor reads PNG to None and text to B. The request as a whole still succeeds.
void X11Pasteboard::answerPairs(Multiple& multiple)
{
    reply(multiple.request, [&](Atom property) {
        for (std::size_t i = 0; i < multiple.pairs.size(); i += 2) {
            if (!servePair(multiple, static_cast<Atom>(multiple.pairs[i]), static_cast<Atom>(multiple.pairs[i + 1]))) {
                multiple.pairs[i + 1] = None;
            }
        }
        XChangeProperty(connection_.display(), multiple.request.requestor, property, multiple.listType, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(multiple.pairs.data()),
                        static_cast<int>(multiple.pairs.size()));
        return true;
    });
}

// Serves one pair and tells whether its property was written or its transfer begun. A MULTIPLE
// inside a MULTIPLE is refused, as its own list would have to be awaited in turn.
bool X11Pasteboard::servePair(const Multiple& multiple, Atom target, Atom property)
{
    const std::string name = connection_.atomName(target);
    if (property == None || name == "MULTIPLE") {
        return false;
    }
    const auto made = multiple.made.find(name);
    if (made == multiple.made.end()) {
        return serve(multiple.request, property, name, multiple.contents, multiple.count);
    }
    if (!made->second) {
        log().error("[Pasteboard] the clipboard's image could not be made as %{public}s", name);
        return false;
    }
    // The search cannot come up empty: a name enters `made` only after it was found in these same
    // contents.
    send(multiple.request, property, *std::ranges::find(*multiple.contents, name, &PasteboardRepresentation::type),
         made->second->bytes(), made->second, multiple.count);
    return true;
}

// Runs `serve` to write the data, then notifies the requestor, naming the property on success and
// None on refusal. The data must be written before the notice goes out, because the requestor
// reads the property as soon as it hears.
void X11Pasteboard::reply(const XSelectionRequestEvent& request, const std::function<bool(Atom property)>& serve)
{
    // Clients predating ICCCM 2 ask with no property: the target names it.
    const Atom property = request.property == None ? request.target : request.property;
    // The requestor's window can vanish at any moment, and Xlib's default handler ends the process
    // on an error such as BadWindow. The trap covers the writes in `serve` as well as the notice.
    X11ErrorTrap trap(connection_.display());
    const bool served = serve(property);
    XSelectionEvent notice{};
    notice.type = SelectionNotify;
    notice.display = request.display;
    notice.requestor = request.requestor;
    notice.selection = request.selection;
    notice.target = request.target;
    notice.property = served ? property : None;
    notice.time = request.time;
    XSendEvent(connection_.display(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notice));
    // Refusals count too: awaitHandOver watches this number as a sign that the clipboard manager
    // is still at work.
    ++served_;
    trap.sync(); // an error: the requestor went away
}

// Writes what can be answered at once: the list of targets, the time of the take, or stored data.
// It returns false for a target that is unknown or still has to be encoded.
bool X11Pasteboard::serve(const XSelectionRequestEvent& request, Atom property, const std::string& target,
                          const std::shared_ptr<const Contents>& contents, ChangeCount count)
{
    Display* display = connection_.display();
    if (target == "TARGETS") {
        std::vector<long> atoms = {static_cast<long>(connection_.atom("TARGETS")),
                                   static_cast<long>(connection_.atom("TIMESTAMP")),
                                   static_cast<long>(connection_.atom("MULTIPLE"))};
        // Types still to be encoded are listed as well; the work is done only when one is
        // requested.
        for (const auto& representation : *contents) {
            atoms.push_back(static_cast<long>(connection_.atom(representation.type)));
        }
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }
    if (target == "TIMESTAMP") {
        const long stamp = static_cast<long>(ownedSince_);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&stamp), 1);
        return true;
    }
    const auto found = std::ranges::find(*contents, target, &PasteboardRepresentation::type);
    // The format check also protects the division in send: a format below 8 would give an item
    // size of zero.
    if (found == contents->end() || !found->madeFrom.empty() ||
        (found->format != 8 && found->format != 16 && found->format != 32)) {
        return false;
    }
    send(request, property, *found, found->data, contents, count);
    return true;
}

// Writes data to the requestor's property whole, or opens an incremental transfer when it exceeds
// one chunk. With chunks of 262144 bytes, 600000 bytes go out as 262144, 262144 and 75712,
// followed by an empty chunk that marks the end.
void X11Pasteboard::send(const XSelectionRequestEvent& request, Atom property,
                         const PasteboardRepresentation& representation, std::span<const unsigned char> data,
                         std::shared_ptr<const void> holder, ChangeCount count)
{
    Display* display = connection_.display();
    const Atom type = connection_.atom(representation.dataType);
    const std::size_t size = itemSize(representation.format);
    // Only a fetch by the application with the focus counts as a read, so a clipboard manager that
    // copies each new value is not taken for a paste.
    const bool countsAsRead = request.requestor != window_ && focus_.belongsToFocusedApplication(request.requestor);
    if (data.size() <= chunkBytes()) {
        XChangeProperty(display, request.requestor, property, type, representation.format, PropModeReplace, data.data(),
                        static_cast<int>(data.size() / size));
        if (countsAsRead) {
            reads_.countRead(count);
        }
        return;
    }
    // Too large for one request: announce the size, then send a chunk each time the requestor
    // deletes the property.
    XSelectInput(display, request.requestor, PropertyChangeMask);
    const long total = static_cast<long>(data.size());
    XChangeProperty(display, request.requestor, property, connection_.atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&total), 1);
    transfers_.push_back(std::make_unique<Transfer>(Transfer{.requestor = request.requestor,
                                                             .property = property,
                                                             .type = type,
                                                             .format = representation.format,
                                                             .data = data,
                                                             .holder = std::move(holder),
                                                             .offset = 0,
                                                             .count = count,
                                                             .countsAsRead = countsAsRead,
                                                             .lastProgress = clock_.now()}));
}

// Sends the next chunk when the requestor deletes the property, which is its way of asking for
// more. Our own writes raise events on the same window too; those report a new value, not a
// deletion, and are passed over.
void X11Pasteboard::continueTransfer(const XPropertyEvent& event)
{
    if (event.state != PropertyDelete) {
        return;
    }
    const auto found = std::ranges::find_if(transfers_, [&](const auto& transfer) {
        return transfer->requestor == event.window && transfer->property == event.atom;
    });
    if (found == transfers_.end()) {
        return;
    }
    Transfer& transfer = **found;
    Display* display = connection_.display();
    X11ErrorTrap trap(display);
    const std::size_t size = itemSize(transfer.format);
    // The chunk is rounded down to whole items so that none is split: with a limit of 65535 bytes
    // and 8-byte items it is 65528. Once everything is sent the remainder is 0, which yields the
    // empty chunk that ends the transfer.
    const std::size_t chunk = std::min(chunkBytes() / size * size, transfer.data.size() - transfer.offset);
    XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, transfer.format, PropModeReplace,
                    transfer.data.data() + transfer.offset, static_cast<int>(chunk / size));
    transfer.offset += chunk;
    transfer.lastProgress = clock_.now();
    ++served_;
    const bool finished = chunk == 0; // the empty chunk ends the transfer
    if (finished) {
        // These are copied out first because erasing the transfer destroys the object `transfer`
        // refers to.
        const Window requestor = transfer.requestor;
        const ChangeCount count = transfer.count;
        const bool countsAsRead = transfer.countsAsRead;
        transfers_.erase(found);
        // A MULTIPLE request may have other transfers to the same window under way.
        if (std::ranges::none_of(transfers_, [&](const auto& other) { return other->requestor == requestor; })) {
            XSelectInput(display, requestor, NoEventMask);
        }
        if (countsAsRead) {
            reads_.countRead(count);
        }
    }
    // An error means the requestor's window is gone, so its other transfers cannot finish either.
    // Dropping them now frees the contents without waiting for them to go stale.
    if (trap.sync() != 0 && !finished) {
        std::erase_if(transfers_, [&](const auto& t) { return t->requestor == event.window; });
    }
}

std::optional<Pasteboard::Contents> X11Pasteboard::fetchContents(bool textOnly)
{
    return fetchContents(textOnly, clock_.now() + snapshotTimeLimit);
}

// Reads the selection, as plain text only or in each format offered, on the loop. No value means
// the owner failed to deliver in time or within the bound; empty contents mean there is nothing to
// read. A snapshot is all or nothing apart from refused formats, as it may later be put back in
// place of the original.
std::optional<Pasteboard::Contents> X11Pasteboard::fetchContents(bool textOnly, Clock::TimePoint deadline)
{
    const Window owner = XGetSelectionOwner(connection_.display(), selection_);
    if (owner == None) {
        if (ownerChangeEvent_ < 0 && !owned_) {
            // Without XFixes the owner's leaving was not reported: this look is how it is known.
            reads_.noteLeftWithoutOwner(reads_.changeCount());
        }
        return Contents{};
    }
    // Our own contents are copied directly, with no conversion through the server. Formats still
    // to be encoded stay marked as such.
    if (owner == window_) {
        return owned_ ? *owned_ : Contents{};
    }
    // For text, the two candidates are tried in order and the first one delivered is used; a
    // refusal moves on to the next.
    const auto targets = textOnly
                             ? std::optional(std::vector<Atom>{connection_.atom(std::string(plainTextType)), XA_STRING})
                             : offeredTargets(deadline);
    if (!targets) {
        log().error("[Pasteboard] the clipboard's owner did not say what it holds in time; it counts as unreadable");
        return std::nullopt;
    }
    Contents contents;
    std::size_t room = snapshotBound_;
    if (!textOnly) {
        // The image comes first because one lossless format stands for the others that can be made
        // from it, which saves fetching the same picture several times.
        const auto image = fetchImage(*targets, deadline, room, contents);
        if (image.outcome == Fetched::Outcome::unanswered || image.outcome == Fetched::Outcome::tooLarge) {
            log().error("[Pasteboard] the clipboard's image did not come whole in time or within %ld bytes; it counts "
                        "as unreadable",
                        static_cast<long>(snapshotBound_));
            return std::nullopt;
        }
        for (const auto& held : contents) {
            // The bound applies to the sum of all formats: with a bound of 1000 bytes and an image
            // of 300, the remaining formats share 700.
            room -= held.data.size();
        }
    }
    std::set<Atom> seen;
    for (const Atom target : *targets) {
        const std::string name = connection_.atomName(target);
        // Skips targets without a name, those that hold no contents, those the image step has
        // filled in or will have made, and duplicates in the owner's list.
        if (name.empty() || std::ranges::find(metaTargets, name) != metaTargets.end() ||
            std::ranges::find(contents, name, &PasteboardRepresentation::type) != contents.end() ||
            !seen.insert(target).second) {
            continue;
        }
        auto fetched = fetch(target, deadline, room);
        // Putting back only the formats that came would lose the others for good.
        if (fetched.outcome == Fetched::Outcome::unanswered) {
            log().error(
                "[Pasteboard] the clipboard's owner did not deliver %{public}s in time; it counts as unreadable", name);
            return std::nullopt;
        }
        if (fetched.outcome == Fetched::Outcome::tooLarge) {
            log().error("[Pasteboard] the clipboard holds more than %ld bytes with %{public}s; it counts as unreadable",
                        static_cast<long>(snapshotBound_), name);
            return std::nullopt;
        }
        // An owner may list a format and then decline it. That is a definite answer, so unlike
        // silence it does not spoil the snapshot.
        if (fetched.outcome == Fetched::Outcome::refused) {
            continue;
        }
        room -= fetched.value.data.size();
        contents.push_back({.type = name,
                            .dataType = connection_.atomName(fetched.value.type),
                            .format = fetched.value.format,
                            .data = std::move(fetched.value.data)});
        if (textOnly) {
            break;
        }
    }
    // In the owner's order, the image's encodings included.
    std::ranges::stable_sort(contents, std::less{}, [&](const PasteboardRepresentation& representation) {
        return std::ranges::find(*targets, connection_.atom(representation.type)) - targets->begin();
    });
    return contents;
}

// Fetches the best lossless image on offer into `contents` and adds the other image formats as
// entries to be made from it on request. The outcome is refused when no such image is offered or
// each one is declined. After a delivery only the outcome of the result is of use, as its data has
// been moved into `contents`.
X11Pasteboard::Fetched X11Pasteboard::fetchImage(const std::vector<Atom>& targets, Clock::TimePoint deadline,
                                                 std::size_t room, Contents& contents)
{
    std::vector<std::pair<int, Atom>> lossless; // best first
    for (const Atom target : targets) {
        if (const int rank = losslessImageRank(connection_.atomName(target)); rank > 0) {
            // The rank is negated so that an ascending sort puts the best first: ranks 1 and 3
            // become -1 and -3, and -3 leads.
            lossless.emplace_back(-rank, target);
        }
    }
    std::ranges::stable_sort(lossless);
    for (const auto& [rank, target] : lossless) {
        auto fetched = fetch(target, deadline, room);
        if (fetched.outcome == Fetched::Outcome::refused) {
            continue; // the owner may still deliver another
        }
        // Silence or an image that is too large ends the attempt: the caller then gives up the
        // whole snapshot.
        if (fetched.outcome != Fetched::Outcome::delivered) {
            return fetched;
        }
        const std::string source = connection_.atomName(target);
        contents.push_back({.type = source,
                            .dataType = connection_.atomName(fetched.value.type),
                            .format = fetched.value.format,
                            .data = std::move(fetched.value.data)});
        for (const Atom other : targets) {
            const std::string name = connection_.atomName(other);
            if (other != target && madeImageTarget(name) &&
                std::ranges::find(contents, name, &PasteboardRepresentation::type) == contents.end()) {
                // An entry without data that names its source. answer recognises it by madeFrom
                // and has the encoding made when a client asks.
                contents.push_back({.type = name, .dataType = name, .format = 8, .data = {}, .madeFrom = source});
            }
        }
        return fetched;
    }
    return {.outcome = Fetched::Outcome::refused};
}

// Asks the owner which targets it offers. Only silence gives no value; an owner that refuses or
// sends something other than a list of atoms is tried for plain text.
std::optional<std::vector<Atom>> X11Pasteboard::offeredTargets(Clock::TimePoint deadline)
{
    const auto offered = fetch(connection_.atom("TARGETS"), deadline, snapshotBound_);
    if (offered.outcome == Fetched::Outcome::unanswered) {
        return std::nullopt;
    }
    if (offered.outcome != Fetched::Outcome::delivered || offered.value.format != 32) {
        return std::vector<Atom>{connection_.atom(std::string(plainTextType))}; // an owner that lists nothing
    }
    // Format 32 data is held as long, whatever the size of an atom on the wire, so it is read with
    // that type.
    const auto* atoms = reinterpret_cast<const long*>(offered.value.data.data());
    return std::vector<Atom>(atoms, atoms + offered.value.items);
}

// Wraps convert and retires the transfer property when a conversion ends with the owner possibly
// still writing. After a first failure, requests use the name with suffix 1, so late data for the
// old request cannot be taken for the answer to a new one. A refusal leaves the property in use,
// as the owner is done with it.
X11Pasteboard::Fetched X11Pasteboard::fetch(Atom target, Clock::TimePoint deadline, std::size_t room)
{
    auto fetched = convert(target, deadline, room);
    if (fetched.outcome == Fetched::Outcome::unanswered || fetched.outcome == Fetched::Outcome::tooLarge) {
        // The owner may still write to the property, late or with its next increment when it sees
        // the property deleted: what it sends there is taken and dropped until it is done, and
        // later requests use another.
        drain(transferProperty_);
        transferProperty_ = connection_.atom("TARNWELL_CLIPBOARD_" + std::to_string(++propertiesLeft_));
    }
    return fetched;
}

// Performs one conversion: asks the owner, waits for its notice, then reads the property. The loop
// goes on handling events during the wait, so members such as owned_ may have changed by the time
// it returns.
X11Pasteboard::Fetched X11Pasteboard::convert(Atom target, Clock::TimePoint deadline, std::size_t room)
{
    Display* display = connection_.display();
    // Clearing the property and the last reply first keeps leftovers of an earlier conversion from
    // passing for this answer.
    XDeleteProperty(display, window_, transferProperty_);
    reply_.reset();
    XConvertSelection(display, selection_, target, transferProperty_, window_, CurrentTime);
    // The target is compared because a notice for an earlier request that timed out may still
    // arrive during this wait.
    if (!loop_.waitUntil([&] { return reply_ && reply_->target == target; }, answerBy(clock_.now(), deadline))) {
        return {.outcome = Fetched::Outcome::unanswered};
    }
    if (reply_->property == None) {
        return {.outcome = Fetched::Outcome::refused};
    }
    // The owner's write of this first value has set the flag. It is cleared before the deletion
    // below asks for an increment, so that fetchIncrements waits for a new arrival and does not
    // miss an early one.
    incrementArrived_ = false;
    auto value = connection_.property(window_, transferProperty_);
    if (!value) {
        return {.outcome = Fetched::Outcome::refused};
    }
    if (value->type == connection_.atom("INCR")) {
        // The size announced is a lower bound: past the room, the transfer is not started.
        const std::size_t announced =
            value->format == 32 && value->items == 1
                ? static_cast<std::uint32_t>(*reinterpret_cast<const long*>(value->data.data())) // a CARD32
                : 0;
        if (announced > room) {
            return {.outcome = Fetched::Outcome::tooLarge};
        }
        XDeleteProperty(display, window_, transferProperty_); // asks for the first increment
        return fetchIncrements(deadline, room, announced);
    }
    // Deleting the property tells the owner that the data has been taken and it can free its copy.
    XDeleteProperty(display, window_, transferProperty_);
    if (value->data.size() > room) {
        return {.outcome = Fetched::Outcome::tooLarge};
    }
    return {.outcome = Fetched::Outcome::delivered, .value = std::move(*value)};
}

// Collects the increments of a large value until an empty one arrives. Each increment gets a fresh
// answer limit, so a slow but steady owner is not cut off before the overall deadline. The caller
// has checked that `announced` is within `room`, which bounds the memory reserved up front.
X11Pasteboard::Fetched X11Pasteboard::fetchIncrements(Clock::TimePoint deadline, std::size_t room,
                                                      std::size_t announced)
{
    X11Connection::Property whole;
    whole.data.reserve(announced);
    while (true) {
        if (!loop_.waitUntil([this] { return incrementArrived_; }, answerBy(clock_.now(), deadline))) {
            return {.outcome = Fetched::Outcome::unanswered};
        }
        // Cleared before the property is read: an increment that arrives after the read sets it
        // again and ends the next wait at once.
        incrementArrived_ = false;
        // Reading with deletion is what asks the owner for its next increment; nothing else in
        // this loop does.
        auto chunk = connection_.property(window_, transferProperty_, true);
        if (!chunk) {
            continue; // a notification of our own deletion
        }
        if (chunk->items == 0) {
            whole.type = chunk->type;
            whole.format = chunk->format;
            return {.outcome = Fetched::Outcome::delivered, .value = std::move(whole)};
        }
        // The announced size is no upper limit, so the sum is checked before each chunk is added:
        // with room for 1000 bytes and 800 held, a chunk of 300 ends the read.
        if (whole.data.size() + chunk->data.size() > room) {
            return {.outcome = Fetched::Outcome::tooLarge};
        }
        whole.items += chunk->items;
        whole.data.insert(whole.data.end(), chunk->data.begin(), chunk->data.end());
    }
}

// Keeps accepting what an owner still sends to an abandoned property, so that its transfer can run
// to the end instead of hanging on a deletion that never comes. drainIncrement does the rest as
// events arrive.
void X11Pasteboard::drain(Atom property)
{
    drains_.push_back({.property = property, .lastProgress = clock_.now()});
    XDeleteProperty(connection_.display(), window_, property); // asks for the next increment, if any
    XFlush(connection_.display());
}

// Discards one increment and asks for the next by deleting the property. It runs from handle, so
// draining goes on beside later reads, which use another property.
void X11Pasteboard::drainIncrement(Drain& drained, const XPropertyEvent& event)
{
    if (event.state != PropertyNewValue) {
        return;
    }
    Display* display = connection_.display();
    // Only the size is asked for: the increment is dropped unread.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytesLeft = 0;
    unsigned char* data = nullptr;
    // A length of 0 transfers no data, but the server still reports the bytes left, which is
    // enough to tell an empty increment from a full one.
    const bool read = XGetWindowProperty(display, window_, drained.property, 0, 0, False, AnyPropertyType, &type,
                                         &format, &items, &bytesLeft, &data) == Success;
    if (data != nullptr) {
        XFree(data);
    }
    if (read && type == None) {
        return; // deleted already, as the next increment was asked for early: it is still to come
    }
    XDeleteProperty(display, window_, drained.property);
    XFlush(display);
    // Removing the entry invalidates `drained`, hence the comparison with the event's atom and the
    // return right after. A failed read ends the draining as well.
    if (!read || bytesLeft == 0) {
        // The empty increment ends the transfer.
        std::erase_if(drains_, [&](const Drain& other) { return other.property == event.atom; });
        return;
    }
    drained.lastProgress = clock_.now();
}

// Offers our contents to the clipboard manager before we quit, since a selection's data is
// otherwise gone with its owner. It does nothing when we own nothing, when this is another
// selection than the clipboard, or when no manager is running.
void X11Pasteboard::handToClipboardManager()
{
    Display* display = connection_.display();
    const Atom manager = connection_.atom("CLIPBOARD_MANAGER");
    if (!owned_ || selection_ != connection_.atom(std::string(clipboardSelection)) ||
        XGetSelectionOwner(display, manager) == None) {
        return;
    }
    // The freedesktop convention: name the targets to save, then ask the manager to save them; it
    // fetches them from us (served below while we wait) and takes the clipboard over.
    std::vector<long> targets;
    for (const auto& representation : *owned_) {
        targets.push_back(static_cast<long>(connection_.atom(representation.type)));
    }
    XChangeProperty(display, window_, transferProperty_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    // The manager may ask for every one: made side by side, they are ready in the time of one.
    encodings_.makeAll(owned_);
    // An old reply must be gone before the request is sent, or the wait could end on it.
    reply_.reset();
    XConvertSelection(display, manager, connection_.atom("SAVE_TARGETS"), transferProperty_, window_,
                      connection_.serverTime(window_));
    // reply_ is read only after awaitHandOver has returned true, which guarantees that it holds a
    // value. A reply without a property is the manager's refusal.
    if (!awaitHandOver(manager) || reply_->property == None) {
        log().error("[Pasteboard] the clipboard manager did not say it took the clipboard over; unless it kept what it "
                    "read of it, the clipboard empties as we quit");
    }
}

// Waits for the manager's reply as long as there is progress: a request served or an encoding
// started or finished renews the short limit. The whole wait is capped by handOverWholeLimit, so a
// manager that keeps asking cannot hold up quitting forever.
bool X11Pasteboard::awaitHandOver(Atom manager)
{
    const auto answered = [&] { return reply_ && reply_->selection == manager; };
    const auto wholeDeadline = clock_.now() + handOverWholeLimit;
    while (true) {
        const std::uint64_t served = served_;
        const bool making = encodings_.making();
        const bool moved =
            loop_.waitUntil([&] { return answered() || served_ != served || encodings_.making() != making; },
                            std::min(clock_.now() + handOverTimeLimit, wholeDeadline));
        if (answered()) {
            return true;
        }
        // Silence during a round that began with an encoding under way is not held against the
        // manager, as it may be waiting for us.
        if ((!moved && !making) || clock_.now() >= wholeDeadline) {
            return false;
        }
    }
}

// The largest number of bytes put into one property write. Xlib gives request limits in units of 4
// bytes, and using that number as bytes yields the quarter: 65535 units are 262140 bytes, of which
// 65535 are used. Larger limits are capped at 262144 bytes. The extended size is 0 when the server
// does not support big requests, and the basic limit then applies.
std::size_t X11Pasteboard::chunkBytes() const
{
    // A quarter of the largest request leaves room for the request's own header.
    const long maxRequest = XExtendedMaxRequestSize(connection_.display()) > 0
                                ? XExtendedMaxRequestSize(connection_.display())
                                : XMaxRequestSize(connection_.display());
    return std::min<std::size_t>(static_cast<std::size_t>(maxRequest), 256 * 1024);
}

} // namespace platform
