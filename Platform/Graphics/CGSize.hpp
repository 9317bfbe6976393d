#pragma once

namespace platform {

// A width and a height in points.
struct CGSize {
    double width = 0;
    double height = 0;
};

} // namespace platform
