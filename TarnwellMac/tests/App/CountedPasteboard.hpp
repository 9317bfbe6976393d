#pragma once

#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/WorkInFlight.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell::test {

// The clipboard the paste service uses, keeping count of the reads under way: they are measured on
// the service's clock, which the test moves only once none is. A read ends once its reader was
// told, so whatever the reader does next on the main thread was posted there before.
class CountedPasteboard final : public platform::Pasteboard {
public:
    explicit CountedPasteboard(Pasteboard& board) : board_(board) {}

    std::optional<std::string> string() override { return board_.string(); }
    Contents snapshot() override { return board_.snapshot(); }
    void takeSnapshot(std::function<void(std::optional<Contents>)> done) override
    {
        board_.takeSnapshot([read = reading(), done = std::move(done)](std::optional<Contents> contents) mutable {
            done(std::move(contents));
            read.reset();
        });
    }
    void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override
    {
        board_.takeString(limit, [read = reading(), done = std::move(done)](std::optional<std::string> text) mutable {
            done(std::move(text));
            read.reset();
        });
    }
    ChangeCount setString(std::string_view text) override { return board_.setString(text); }
    ChangeCount setContents(Contents contents) override { return board_.setContents(std::move(contents)); }
    ChangeCount changeCount() const override { return board_.changeCount(); }
    std::uint64_t readCount(ChangeCount count) const override { return board_.readCount(count); }
    void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) override
    {
        board_.whenRead(count, readsSoFar, std::move(callback));
    }
    std::optional<platform::SelectionClaim> claim(ChangeCount count) const override { return board_.claim(count); }
    void catchUp(std::function<void()> done) override { board_.catchUp(std::move(done)); }
    bool takenByFocusedApplicationSince(ChangeCount count) const override
    {
        return board_.takenByFocusedApplicationSince(count);
    }
    bool leftWithoutOwner(ChangeCount count) const override { return board_.leftWithoutOwner(count); }

    // Waits until no read is under way, helperLimit at most; false when one still is.
    bool waitForReadsToEnd() { return reads_.waitForNoneWithin(desktop_test::helperLimit); }

private:
    // A read under way, held by its callback until its reader was told. Its count may outlive this
    // object, since the clipboard's thread may call the callback after it is gone.
    std::shared_ptr<platform::WorkInFlight::Hold> reading() const
    {
        return std::make_shared<platform::WorkInFlight::Hold>(reads_.hold());
    }

    Pasteboard& board_;
    platform::WorkInFlight reads_;
};

} // namespace tarnwell::test
