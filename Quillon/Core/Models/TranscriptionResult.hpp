#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BrackenCore/PropertyLock.hpp"
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"

namespace quillon {

// The result of one run, shared by reference between tasks: each field has a lock of its own,
// so a reader combining fields may see them from different moments.
class TranscriptionResult {
public:
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime);
    virtual ~TranscriptionResult() = default;

    std::string text() const { return text_.wrappedValue(); }
    void setText(std::string value) { text_.setWrappedValue(std::move(value)); }
    std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
    void setSegments(std::vector<TranscriptionSegment> value) { segments_.setWrappedValue(std::move(value)); }
    std::string language() const { return language_.wrappedValue(); }
    void setLanguage(std::string value) { language_.setWrappedValue(std::move(value)); }
    TranscriptionTimings timings() const { return timings_.wrappedValue(); }
    void setTimings(TranscriptionTimings value) { timings_.setWrappedValue(value); }
    std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
    void setSeekTime(std::optional<float> value) { seekTime_.setWrappedValue(value); }

    // Read, change and write back one field; concurrent modifications of one field can lose one.
    template <class Change>
    void modifySegments(Change&& change)
    {
        segments_.modify(std::forward<Change>(change));
    }
    template <class Change>
    void modifyTimings(Change&& change)
    {
        timings_.modify(std::forward<Change>(change));
    }

    // The words of every segment that has word timings, in segment order.
    std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment <i>] [<start> --> <end>] <text>".
    void logSegments() const;
    // The timing report, one info message.
    void logTimings() const;

    // Keys "text", "segments", "language", "timings", "seekTime" (null when absent; required).
    nlohmann::ordered_json toJson() const;
    static TranscriptionResult fromJson(const nlohmann::ordered_json& json);

private:
    bracken::PropertyLock<std::string> text_;
    bracken::PropertyLock<std::vector<TranscriptionSegment>> segments_;
    bracken::PropertyLock<std::string> language_;
    bracken::PropertyLock<TranscriptionTimings> timings_;
    bracken::PropertyLock<std::optional<float>> seekTime_;
};

} // namespace quillon
