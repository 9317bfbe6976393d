#pragma once

#include "TarnwellMac/App/DictationPanelHost.hpp"

#include <memory>

class QWidget;

namespace tarnwell {

class DictationManager;

// The two floating panels as frameless, always-on-top windows that never take the keyboard focus
// and have a clear background (the card inside draws the panel). Created before the controller,
// given their content once it exists; used on the Qt event loop's thread.
class QtDictationPanelHost final : public DictationPanelHost {
public:
    QtDictationPanelHost();
    ~QtDictationPanelHost() override;

    // Builds both panels' content around the controller's published state.
    void attach(DictationManager& manager);

    void showDictationPanel() override;
    void closeDictationPanel() override;
    void showModelPanel() override;
    void closeModelPanel() override;

    QWidget& dictationPanel() { return *dictationPanel_; }
    QWidget& modelPanel() { return *modelPanel_; }

private:
    std::unique_ptr<QWidget> dictationPanel_;
    std::unique_ptr<QWidget> modelPanel_;
};

} // namespace tarnwell
