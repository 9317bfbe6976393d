#pragma once

#include "ReadsUnderWay.hpp"

#include "Platform/AppKit/Pasteboard.hpp"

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
        reads_->started();
        board_.takeSnapshot([reads = reads_, done = std::move(done)](std::optional<Contents> contents) {
            done(std::move(contents));
            reads->ended();
        });
    }
    void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override
    {
        reads_->started();
        board_.takeString(limit, [reads = reads_, done = std::move(done)](std::optional<std::string> text) {
            done(std::move(text));
            reads->ended();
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
    bool waitForReadsToEnd() { return reads_->waitForNone(); }

private:
    Pasteboard& board_;
    // Shared with the reads' callbacks, which the clipboard's thread may call after this is gone.
    std::shared_ptr<ReadsUnderWay> reads_ = std::make_shared<ReadsUnderWay>();
};

} // namespace tarnwell::test
