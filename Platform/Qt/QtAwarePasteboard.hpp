#pragma once

#include "Platform/AppKit/Pasteboard.hpp"

#include <memory>

class QObject;

namespace platform {

// A desktop selection as this Qt process sees it. While the process's own Qt widgets own it (text
// copied from a line edit, say), it is read from Qt's own data on the GUI thread: a read through
// another connection would wait for that thread to answer. Everything else goes to `selection`.
// Safe from any thread, as every Pasteboard.
class QtAwarePasteboard final : public Pasteboard {
public:
    enum class Mode { clipboard, primary };

    // Made on the GUI thread, where the Qt application runs (or will run).
    QtAwarePasteboard(std::unique_ptr<Pasteboard> selection, Mode mode);
    ~QtAwarePasteboard() override;

    std::optional<std::string> string() override;
    Contents snapshot() override;
    // Hands Qt's own data over on the GUI thread, other owners' on the selection's thread.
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
    void catchUp(std::function<void()> done) override;

private:
    // GUI thread only: what Qt's widgets put there; none while Qt does not own the selection.
    std::optional<Contents> ownData() const;
    // Qt's own data when called on the GUI thread and Qt owns the selection.
    std::optional<Contents> ownDataHere() const;

    std::unique_ptr<Pasteboard> selection_;
    Mode mode_;
    std::unique_ptr<QObject> guiContext_; // queued calls die with it
};

} // namespace platform
