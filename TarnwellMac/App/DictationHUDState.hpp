#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What the dictation panel shows. One case at a time; the payload fields that a case does not use
// stay empty, so equality compares the case and every payload.
struct DictationHUDState {
    enum class Case {
        listeningEdit,   // recording a voice edit; `text` is the selection's preview
        improving,       // local text ready, a better cloud text awaited; `text` is its preview
        result,          // the pasted text; closes itself
        error,           // `text` is the message; closes itself
        hidden,          // closed; the only state a dictation starts from
        warmingUp,       // capturing, microphone still warming up
        listening,       // recording
        recognizing,     // recording stopped, samples handed over
        cloudProcessing, // waiting on a cloud step
    };

    Case kind = Case::hidden;
    std::string text;
    bool isLowConfidence = false;
    std::optional<std::string> pathLabel;

    static DictationHUDState listeningEdit(std::string preview) { return {Case::listeningEdit, std::move(preview)}; }
    static DictationHUDState improving(std::string preview) { return {Case::improving, std::move(preview)}; }
    static DictationHUDState result(std::string text, bool isLowConfidence, std::optional<std::string> pathLabel)
    {
        return {Case::result, std::move(text), isLowConfidence, std::move(pathLabel)};
    }
    static DictationHUDState error(std::string message) { return {Case::error, std::move(message)}; }
    static DictationHUDState hidden() { return {Case::hidden}; }
    static DictationHUDState warmingUp() { return {Case::warmingUp}; }
    static DictationHUDState listening() { return {Case::listening}; }
    static DictationHUDState recognizing() { return {Case::recognizing}; }
    static DictationHUDState cloudProcessing() { return {Case::cloudProcessing}; }

    // Key release, the stop, the time limit and its countdown act only in these three.
    bool isRecording() const
    {
        return kind == Case::listeningEdit || kind == Case::warmingUp || kind == Case::listening;
    }

    friend bool operator==(const DictationHUDState&, const DictationHUDState&) = default;
};

// The case's name as the log lines print it ("listening").
std::string to_string(DictationHUDState::Case kind);

} // namespace tarnwell
