#pragma once

namespace tarnwell {

// What became of a paste.
enum class PasteOutcome {
    pasted,                       // the target fetched the text after the keystroke
    leftOnClipboard,              // no fetch came (or no keystroke could be posted): the user pastes it
    clipboardTaken,               // as leftOnClipboard, but another client took the clipboard meanwhile: the
                                  // text is on it no longer, and the user's paste would bring what that client put
    clipboardTakenAfterKeystroke, // the keystroke went out, then another client took the clipboard
                                  // before the target's fetch was seen: the target may have pasted
                                  // what that client put there instead of the text
    pasteUnseen,                  // the keystroke went out while another client served the text on the
                                  // selection the target pastes from: its fetch, if any, went there
                                  // unseen. The text stays on the clipboard as for leftOnClipboard
    clipboardUnreadable,          // the clipboard could not be read whole (its owner did not answer, or it holds
                                  // more than can be kept): nothing was put on it, nothing pasted
};

} // namespace tarnwell
