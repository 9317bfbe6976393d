#pragma once

#include "Platform/AppKit/PasteboardRepresentation.hpp"
#include "Platform/AppKit/SelectionClaim.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The general pasteboard: the desktop's clipboard. Every call is safe from any thread.
class Pasteboard {
public:
    using ChangeCount = std::uint64_t;
    using Contents = std::vector<PasteboardRepresentation>;

    // The type under which plain text is written and read first.
    static constexpr std::string_view plainTextType = "UTF8_STRING";

    virtual ~Pasteboard() = default;

    // The clipboard's plain text; none when it holds no text, holds nothing, its owner does not
    // answer in time, or the text is larger than a snapshot holds.
    virtual std::optional<std::string> string() = 0;
    // Every format the clipboard holds, in the owner's order; empty when it holds nothing, when the
    // owner leaves any of its formats undelivered in time, or when its formats are larger in all
    // than a snapshot holds. Blocks the caller while the owner answers.
    virtual Contents snapshot() = 0;
    // What snapshot() takes, without blocking the caller: hands it to `done` once, on any thread
    // (possibly inside this call). None when the clipboard has an owner that left any of its formats
    // undelivered in time, or that offers more in all than a snapshot holds, so that what it holds
    // is unknown or would be kept only in part.
    virtual void takeSnapshot(std::function<void(std::optional<Contents>)> done) = 0;
    // The plain text string() reads, without blocking the caller and waiting `limit` at most in
    // all: handed to `done` once, on any thread (possibly inside this call). None when the
    // clipboard holds no text or its owner did not deliver it within `limit`.
    virtual void takeString(std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) = 0;

    // Replaces the contents by `text` as plain text, served while this process runs. Returns the
    // change count that marks this content.
    virtual ChangeCount setString(std::string_view text) = 0;
    // Replaces the contents by `contents` (every format served as it was taken); empty contents
    // clear the clipboard. Returns the change count that marks this content.
    virtual ChangeCount setContents(Contents contents) = 0;

    // Moves on whenever this process writes the clipboard and whenever another client takes it
    // over or leaves it without an owner, also where the client serving it then is not this
    // process: content written at count c is still ours exactly while changeCount() == c.
    virtual ChangeCount changeCount() const = 0;
    // How often the application with the input focus (a paste's target) has fetched the content
    // written at `count`; 0 for any other count. Fetches by others, such as a clipboard manager
    // reading every new clipboard, are not counted where the backend tells them apart.
    virtual std::uint64_t readCount(ChangeCount count) const = 0;
    // Calls `callback` once, on any thread (possibly inside this call), as soon as the content
    // written at `count` has been fetched, as readCount() counts, more than `readsSoFar` times. Dropped without a call when
    // that content stops being ours first.
    virtual void whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback) = 0;
    // Whether the application with the input focus (the one the user works in, copying there) has
    // taken the clipboard over since the change marked `count`; false when it has not, and where
    // the backend cannot tell which application a new owner belongs to.
    virtual bool takenByFocusedApplicationSince(ChangeCount count) const = 0;
    // Whether `count` marks the current change and that change left the clipboard without an owner
    // (its owner quit or gave it up, and nobody took it since), so that it holds nothing; false for
    // any other count, and where the backend cannot tell.
    virtual bool leftWithoutOwner(ChangeCount count) const = 0;
    // The owner the X server names while the content marked by `count` is there: this process,
    // while it holds what it wrote; else the client that took it from this process, as named when
    // this process saw it go. None when `count` is not changeCount(), or its owner is not known yet.
    virtual std::optional<SelectionClaim> claim(ChangeCount count) const = 0;
    // Calls `done` once, on any thread (possibly inside this call), when every change of owner the
    // X server made before this call shows in changeCount().
    virtual void catchUp(std::function<void()> done) = 0;
};

// `text` in every plain-text format the desktop's clients ask for (Latin-1 STRING only when the
// text has no other characters).
Pasteboard::Contents textContents(std::string_view text);

// The plain text of `contents`: its first text format, decoded; none when it has none.
std::optional<std::string> plainText(const Pasteboard::Contents& contents);

} // namespace platform
