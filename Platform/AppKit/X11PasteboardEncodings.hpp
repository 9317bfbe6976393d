#pragma once

#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/Runtime/Executor.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The image encodings a clipboard this process owns offers but holds only as another encoding of
// the same image. Each is made at most once per image (once for all the names of one encoding),
// on `encoders`, so that the clipboard's thread goes on answering meanwhile; a request for one
// being made waits for that one alone. Contents put back with the same image keep the encodings
// made for it. Encodings are mapped memory of their own (see MappedBytes), so that once freed they
// go back to the system at once, not to the heap of the encoder that made them; those forgotten are
// freed on `encoders` too, not on the owner's thread. Every call but close() is for the owner's thread.
class X11PasteboardEncodings {
public:
    // The encoding made; null when the image cannot be made in it.
    using Encoding = std::shared_ptr<const MappedBytes>;
    using Ready = std::function<void(const Encoding&)>;
    // Runs work on the owner's thread.
    using Poster = std::function<void(std::function<void()>)>;

    // `toOwner` is called from the encoders' threads until close().
    X11PasteboardEncodings(Executor& encoders, Poster toOwner);
    // Closes.
    ~X11PasteboardEncodings();
    X11PasteboardEncodings(const X11PasteboardEncodings&) = delete;
    X11PasteboardEncodings& operator=(const X11PasteboardEncodings&) = delete;

    // Calls `ready` with `representation` (an encoding of `contents` made from another of its
    // formats) on the owner's thread: inside this call when made already, else once made. Null
    // when its source format is missing or the image does not decode or fit that encoding.
    void whenMade(const std::shared_ptr<const Pasteboard::Contents>& contents,
                  const PasteboardRepresentation& representation, Ready ready);
    // Starts making every encoding of `contents` not made or being made.
    void makeAll(const std::shared_ptr<const Pasteboard::Contents>& contents);
    // Whether an encoding of the current image is being made.
    bool making() const;
    // Drops the encodings made, for a clipboard no longer ours, at once; their memory is given back
    // on `encoders`. Those being made still answer their waiters.
    void forget();
    // From any thread: encodings still being made are dropped when done, their waiters never called.
    void close();

private:
    struct Entry {
        bool made = false;
        Encoding encoding;
        std::vector<Ready> waiting;
    };
    // Where the encoders hand their results; emptied by close().
    struct Outbox {
        std::mutex mutex;
        Poster post;
    };

    // The entry of `representation`, whose making is started when new; null when its source is missing.
    std::shared_ptr<Entry> entryFor(const std::shared_ptr<const Pasteboard::Contents>& contents,
                                    const PasteboardRepresentation& representation);
    // Forgets the encodings made unless `source` is the image they were made from.
    void useSource(const std::shared_ptr<const std::vector<unsigned char>>& source);
    static void finish(Entry& entry, Encoding encoding);

    Executor& encoders_;
    std::shared_ptr<Outbox> outbox_;
    std::shared_ptr<const std::vector<unsigned char>> source_; // the image the entries are made from
    std::map<std::string, std::shared_ptr<Entry>> entries_;    // by imageEncoding()
};

} // namespace platform
