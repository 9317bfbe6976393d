/*
 * Makes image encodings on an executor and hands each to those who asked for it. A request finds
 * or creates a shared entry; the encoder's job posts its result through the outbox to the owner's
 * thread, where the waiters are called. Entries belong to one source image and are dropped when
 * another image's bytes come in. Only the outbox is locked, since the entries are touched on the
 * owner's thread alone.
 */
#include "Platform/AppKit/X11PasteboardEncodings.hpp"

#include "Platform/AppKit/X11PasteboardImages.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace platform {

X11PasteboardEncodings::X11PasteboardEncodings(Executor& encoders, Poster toOwner)
    : encoders_(encoders), outbox_(std::make_shared<Outbox>())
{
    outbox_->post = std::move(toOwner);
}

X11PasteboardEncodings::~X11PasteboardEncodings()
{
    close();
}

void X11PasteboardEncodings::whenMade(const std::shared_ptr<const Pasteboard::Contents>& contents,
                                      const PasteboardRepresentation& representation, Ready ready)
{
    const auto entry = entryFor(contents, representation);
    if (!entry) {
        ready(nullptr);
    } else if (entry->made) {
        ready(entry->encoding);
    } else {
        entry->waiting.push_back(std::move(ready));
    }
}

void X11PasteboardEncodings::makeAll(const std::shared_ptr<const Pasteboard::Contents>& contents)
{
    for (const auto& representation : *contents) {
        if (!representation.madeFrom.empty()) {
            // The returned entry can be ignored: the map keeps it, and a later request finds it
            // there.
            entryFor(contents, representation);
        }
    }
}

bool X11PasteboardEncodings::making() const
{
    // Forgotten entries no longer count here, even if their jobs are still running.
    return std::ranges::any_of(entries_, [](const auto& entry) { return !entry.second->made; });
}

void X11PasteboardEncodings::forget()
{
    if (entries_.empty() && !source_) {
        return;
    }
    // Unmapping a screenshot's encodings takes a while: they go with this work, on an encoder.
    encoders_.post([dropped = std::exchange(entries_, {}), source = std::exchange(source_, nullptr)] {});
}

void X11PasteboardEncodings::close()
{
    // Waits for a post in progress, so once this returns no encoder calls the poster again.
    const std::lock_guard lock(outbox_->mutex);
    outbox_->post = nullptr;
}

std::shared_ptr<X11PasteboardEncodings::Entry>
X11PasteboardEncodings::entryFor(const std::shared_ptr<const Pasteboard::Contents>& contents,
                                 const PasteboardRepresentation& representation)
{
    const auto source = std::ranges::find(*contents, representation.madeFrom, &PasteboardRepresentation::type);
    if (source == contents->end()) {
        return nullptr;
    }
    // Must come before the lookup below, as it may empty the map.
    useSource({contents, &source->data}); // lives as long as the contents
    auto& entry = entries_[imageEncoding(representation.type)];
    if (entry) {
        return entry;
    }
    entry = std::make_shared<Entry>();
    // The job shares ownership of image, entry and outbox, so it can finish after forget() or this
    // object's destruction.
    encoders_.post([source = source_, target = representation.type, made = entry, outbox = outbox_] {
        auto bytes = reencodedImage(*source, target);
        Encoding encoding = bytes ? std::make_shared<const MappedBytes>(std::move(*bytes)) : nullptr;
        const std::lock_guard lock(outbox->mutex);
        if (outbox->post) {
            outbox->post([made, encoding = std::move(encoding)] { finish(*made, encoding); });
        }
    });
    return entry;
}

void X11PasteboardEncodings::useSource(const std::shared_ptr<const std::vector<unsigned char>>& source)
{
    // Equal bytes in a different buffer count as the same image; the pointer test spares comparing
    // them.
    if (source_ != source && !(source_ && *source_ == *source)) {
        forget();
    }
    source_ = source; // the older contents need not be kept for it
}

void X11PasteboardEncodings::finish(Entry& entry, Encoding encoding)
{
    // Set before the waiters run, so that one asking again is answered at once.
    entry.made = true;
    entry.encoding = std::move(encoding);
    for (const auto& ready : std::exchange(entry.waiting, {})) {
        ready(entry.encoding);
    }
}

} // namespace platform
