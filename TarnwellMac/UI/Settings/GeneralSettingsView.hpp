#pragma once

#include <QWidget>

#include <memory>

namespace tarnwell {

// The settings window's first tab: a "General" group with its one line, and the "Learn from my
// edits" group holding the edit-capture settings it is given.
class GeneralSettingsView final : public QWidget {
public:
    explicit GeneralSettingsView(std::unique_ptr<QWidget> editCaptureSection, QWidget* parent = nullptr);
};

} // namespace tarnwell
