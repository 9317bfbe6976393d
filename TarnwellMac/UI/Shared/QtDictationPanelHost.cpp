#include "TarnwellMac/UI/Shared/QtDictationPanelHost.hpp"

#include "TarnwellMac/UI/Shared/DictationHUDView.hpp"
#include "TarnwellMac/UI/Shared/ModelStatusOverlayView.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwell {

namespace {

std::unique_ptr<QWidget> makePanel()
{
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                        Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes its card's size: a tall card (a long message, a two-line preview) is never
    // cut off, and a short one leaves no empty window area, which shows black without a compositor.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return panel;
}

void setContent(QWidget& panel, QWidget* content)
{
    panel.layout()->addWidget(content);
    static_cast<QVBoxLayout*>(panel.layout())->setAlignment(content, Qt::AlignTop);
}

// The first of this application's own visible windows that is not a panel.
QWidget* frontmostAppWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !(window->windowFlags() & Qt::Tool)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

QtDictationPanelHost::QtDictationPanelHost() : dictationPanel_(makePanel()), modelPanel_(makePanel()) {}

QtDictationPanelHost::~QtDictationPanelHost() = default;

void QtDictationPanelHost::attach(DictationManager& manager)
{
    setContent(*dictationPanel_, new DictationHUDView(manager, dictationPanel_.get()));
    setContent(*modelPanel_, new ModelStatusOverlayView(manager, modelPanel_.get()));
}

void QtDictationPanelHost::showDictationPanel()
{
    // Centred horizontally, 100 points above the bottom of the primary screen's work area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        const QRect work = screen->availableGeometry();
        dictationPanel_->adjustSize();
        dictationPanel_->move(frame.x() + (frame.width() - PanelCard::width) / 2,
                              work.bottom() + 1 - 100 - dictationPanel_->height());
    }
    dictationPanel_->show();
}

void QtDictationPanelHost::closeDictationPanel()
{
    dictationPanel_->hide();
}

void QtDictationPanelHost::showModelPanel()
{
    // Centred on this application's frontmost window, else on the primary screen.
    QRect around;
    if (const QWidget* window = frontmostAppWindow()) {
        around = window->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        around = screen->geometry();
    }
    if (around.isValid()) {
        modelPanel_->adjustSize();
        modelPanel_->move(around.center().x() - PanelCard::width / 2, around.center().y() - modelPanel_->height() / 2);
    }
    modelPanel_->show();
}

void QtDictationPanelHost::closeModelPanel()
{
    modelPanel_->hide();
}

} // namespace tarnwell
