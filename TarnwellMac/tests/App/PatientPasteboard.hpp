#pragma once

#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/Pasteboard.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarnwell::test {

// The clipboard the paste service uses, whose read-backs wait for the owner as long as a helper
// may take to answer: their 0.2 s bound the service's tests hold; on a loaded machine it is the
// wake-ups of this very process's threads, which these tests are not about.
class PatientPasteboard final : public platform::Pasteboard {
public:
    explicit PatientPasteboard(Pasteboard& board) : board_(board) {}

    std::optional<std::string> string() override { return board_.string(); }
    Contents snapshot() override { return board_.snapshot(); }
    void takeSnapshot(std::function<void(std::optional<Contents>)> done) override
    {
        board_.takeSnapshot(std::move(done));
    }
    void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override
    {
        board_.takeString(std::max<std::chrono::milliseconds>(limit, desktop_test::helperLimit), std::move(done));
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

private:
    Pasteboard& board_;
};

} // namespace tarnwell::test
