/*
 * Checks how text is picked from the representations a clipboard offers and, on a pasteboard kept
 * in memory, when callbacks waiting for a read run. The change count that setString returns names
 * one content; callbacks and read counts are asked for with it and end with that content.
 */
#include "Platform/AppKit/InMemoryPasteboard.hpp"

#include <gtest/gtest.h>

using platform::Pasteboard;
using platform::PasteboardRepresentation;

TEST(PasteboardTests, PlainTextPrefersUtf8AndDecodesLatin1Strings)
{
    const struct {
        Pasteboard::Contents contents;
        std::optional<std::string> text;
        const char* reason;
    } cases[] = {
        {{}, std::nullopt, "nothing on the clipboard"},
        {{PasteboardRepresentation::bytes("image/png", "\x89PNG")}, std::nullopt, "an image only"},
        {{PasteboardRepresentation::bytes("STRING", "caf\xe9"), PasteboardRepresentation::bytes("UTF8_STRING", "café")},
         "café",
         "UTF-8 wins over Latin-1 whatever the order"},
        {{PasteboardRepresentation::bytes("STRING", "caf\xe9")}, "café", "Latin-1 alone is decoded"},
        {{PasteboardRepresentation::bytes("text/plain;charset=utf-8", "日本")}, "日本", "MIME text"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::plainText(row.contents), row.text) << row.reason;
    }
}

TEST(PasteboardTests, ReadCallbacksFireOnceTheContentIsFetchedAndAreDroppedWhenItIsReplaced)
{
    platform::InMemoryPasteboard pasteboard;
    const auto ours = pasteboard.setString("dictated");
    int fetched = 0;
    pasteboard.whenRead(ours, 0, [&] { ++fetched; });
    // The number is a count of reads that has to be passed: one read makes the count 1, enough for
    // 0 but not for 1, so only the callback above adds to fetched.
    pasteboard.whenRead(ours, 1, [&] { fetched += 10; });
    pasteboard.simulateRead();
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(pasteboard.readCount(ours), 1u);

    pasteboard.whenRead(ours, 0, [&] { fetched += 100; }); // already satisfied: runs at once
    EXPECT_EQ(fetched, 101);

    // The callback that waits for a second read is still pending here; new content drops it, as
    // the old content can no longer be read.
    pasteboard.simulateCopyByAnotherApplication({PasteboardRepresentation::bytes("UTF8_STRING", "theirs")});
    EXPECT_EQ(pasteboard.pendingReadCallbacks(), 0u);
    EXPECT_EQ(pasteboard.readCount(ours), 0u);
    EXPECT_NE(pasteboard.changeCount(), ours);
}
