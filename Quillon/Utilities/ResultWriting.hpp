#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Utilities/Outcome.hpp"

namespace quillon {

// Writes one result as a file in `outputDir`. Files are replaced atomically, so a failed write
// leaves an existing file intact; a missing folder is a failure, never created.
class ResultWriting {
public:
    using Options = std::map<std::string, std::any>;

    explicit ResultWriting(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    virtual ~ResultWriting() = default;

    const std::string& outputDir() const { return outputDir_; }

    // The written file as an absolute file URL, or the error that stopped it. `to` is the file
    // name without extension; `options` is read by no writer. Never throws.
    virtual Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                                       const std::optional<Options>& options = std::nullopt) = 0;

    // "HH:MM:SS<marker>mmm" (hours only when asked or at least one), single precision, every
    // part truncated: 1.234 s shows 233 ms.
    static std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker);
    // An SRT cue and a WebVTT cue. The text cannot break the cue structure: "-->" becomes "->"
    // and blank lines are dropped.
    static std::string formatSegment(int index, float start, float end, const std::string& text);
    static std::string formatTiming(float start, float end, const std::string& text);

protected:
    // Writes `contents` to "<outputDir>/<to>.<extension>" and returns its file URL.
    Outcome<std::string> writeFile(const std::string& to, const std::string& extension,
                                   const std::string& contents) const;

private:
    std::string outputDir_;
};

} // namespace quillon
