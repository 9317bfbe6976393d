#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardReadTracker.hpp"

#include <mutex>
#include <vector>

namespace platform {

// A pasteboard in memory for tests, with the other clients' actions played by the test.
class InMemoryPasteboard final : public Pasteboard {
public:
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
    // Each content has an owner of its own here, named by its count.
    std::optional<SelectionClaim> claim(ChangeCount count) const override;
    // Every change shows at once here.
    void catchUp(std::function<void()> done) override;

    // Another application fetches the current contents (a paste): while this process wrote them,
    // counts a read and runs the callbacks it satisfies; a fetch from another owner goes unseen.
    void simulateRead();
    // Another application, in the background, copies `contents`: the previous content is no longer
    // ours.
    void simulateCopyByAnotherApplication(Contents contents);
    // The application with the input focus copies `contents`, as the user does there.
    void simulateCopyInFocusedApplication(Contents contents);
    // The application owning the clipboard quits: nobody owns it, and it holds nothing.
    void simulateOwnerQuits();
    // Another application copies something and then stops answering: snapshots find nothing.
    void simulateCopyByUnresponsiveApplication();
    // From now on takeString() is answered only by answerHeldReadBacks(), with the text held when it
    // asked, as an owner's answer is on its way while another application copies.
    void holdReadBacks();
    // Answers the read-backs held, and those to come at once again.
    void answerHeldReadBacks();
    std::size_t pendingReadCallbacks() const;

private:
    struct HeldReadBack {
        std::optional<std::string> text;
        std::function<void(std::optional<std::string>)> done;
    };

    // `ours`: written by this process, which then serves the fetches.
    ChangeCount replace(Contents contents, bool ours);

    mutable std::mutex mutex_;
    Contents contents_;
    bool ownerAnswers_ = true;
    bool ours_ = false;
    bool holdingReadBacks_ = false;
    std::vector<HeldReadBack> heldReadBacks_;
    PasteboardReadTracker reads_; // locked after mutex_ where both are
};

} // namespace platform
