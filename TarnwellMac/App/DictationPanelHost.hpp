#pragma once

namespace tarnwell {

// The two floating panels of a dictation as windows, 300 points wide: the dictation panel shown
// centred horizontally 100 points above the bottom of the primary screen's work area, and the model
// panel centred on the application's frontmost window, else on the primary screen. Showing never
// takes the keyboard focus; what a panel shows comes from the controller's published state. Called
// on the main thread.
class DictationPanelHost {
public:
    virtual ~DictationPanelHost() = default;

    virtual void showDictationPanel() = 0;
    virtual void closeDictationPanel() = 0;
    virtual void showModelPanel() = 0;
    virtual void closeModelPanel() = 0;
};

} // namespace tarnwell
