#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One format of the clipboard's contents as the X selection protocol carries it.
struct PasteboardRepresentation {
    std::string type;     // the target asked for: "UTF8_STRING", "image/png", "text/uri-list"
    std::string dataType; // the type the data is delivered as (usually `type`; "ATOM" for atom lists)
    int format = 8;       // bits per item: 8, 16 or 32
    // The items in Xlib's client layout: bytes for 8, shorts for 16, longs for 32.
    std::vector<unsigned char> data;
    // Another image encoding of the `madeFrom` format's image, made when asked for; `data` is then
    // empty. Empty for a format held as it came.
    std::string madeFrom;

    friend bool operator==(const PasteboardRepresentation&, const PasteboardRepresentation&) = default;

    static PasteboardRepresentation bytes(std::string type, std::string_view data)
    {
        return {.type = type, .dataType = type, .format = 8, .data = {data.begin(), data.end()}};
    }
};

} // namespace platform
