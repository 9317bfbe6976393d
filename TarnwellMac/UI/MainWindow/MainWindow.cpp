/*
 * Shows one of three pages in a stacked widget: a busy indicator while the services start, a
 * failure page with a retry button, or the content view once the services are there. The
 * constructor builds the first two and subscribes to the three services and the start-up error.
 * Whichever is published, render() looks at the current values afresh and picks the page, so the
 * order of publishing does not matter.
 */
#include "TarnwellMac/UI/MainWindow/MainWindow.hpp"

#include "TarnwellMac/App/TarnwellMacApp.hpp"
#include "TarnwellMac/UI/MainWindow/ContentView.hpp"
#include "TarnwellMac/UI/Shared/WindowFront.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

// Returns the page and points `column` at its layout. The constructor passes the same variable for
// both pages, so the loading page must be filled before the failure page is made.
QWidget* centredColumn(QWidget* parent, QVBoxLayout*& column)
{
    auto* page = new QWidget(parent);
    page->setMinimumSize(MainWindow::statusMinimumSize);
    column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    return page;
}

QLabel* centredLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

MainWindow::MainWindow(TarnwellMacApp& app, Content content, QWidget* parent)
    : QMainWindow(parent), app_(app), parts_(std::move(content))
{
    resize(defaultSize);
    pages_ = new QStackedWidget(this);
    setCentralWidget(pages_);

    QVBoxLayout* column = nullptr;
    loading_ = centredColumn(pages_, column);
    auto* spinner = new QProgressBar(loading_);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    column->addWidget(centredLabel("Loading...", "", loading_));

    failure_ = centredColumn(pages_, column);
    failure_->setObjectName("failure");
    column->addWidget(centredLabel("⚠", "font-size: 32px; color: #FF3B30;", failure_));
    column->addWidget(centredLabel("Failed to initialize", "font-weight: 600;", failure_));
    failureText_ = centredLabel("", "font-size: 11px; color: gray;", failure_);
    failureText_->setObjectName("failureText");
    column->addWidget(failureText_);
    // A cause the user can end (another program holding the history) needs no new start.
    auto* retry = new QPushButton("Retry", failure_);
    retry->setObjectName("retry");
    QObject::connect(retry, &QPushButton::clicked, this, [this] { app_.retryStart(); });
    column->addWidget(retry, 0, Qt::AlignCenter);

    for (QWidget* page : {loading_, failure_}) {
        pages_->addWidget(page);
    }
    // The content needs all three; the start-up publishes them one after another.
    databaseSubscription_ = app_.dbManager.subscribe([this](const auto&) { render(); });
    syncSubscription_ = app_.syncManager.subscribe([this](const auto&) { render(); });
    clientSubscription_ = app_.apiClient.subscribe([this](const auto&) { render(); });
    errorSubscription_ = app_.initError.subscribe([this](const auto&) { render(); });
    // Shows the right page at once, also when the services or an error were published before this
    // window was made.
    render();
}

// The services win over an error, and an error over loading: with dbManager and syncManager set
// but apiClient still null, the failure page shows if initError holds a text, otherwise the
// loading page.
void MainWindow::render()
{
    if (app_.dbManager.get() && app_.syncManager.get() && app_.apiClient.get()) {
        // Built once, since the makers are moved out of parts_. Services published later do not
        // reach a view already built.
        if (content_ == nullptr) {
            content_ = new ContentView({app_.dbManager.get(), app_.syncManager.get(), app_.apiClient.get()},
                                       std::move(parts_.screens), parts_.makePermissions(),
                                       std::move(parts_.openSettings), pages_);
            pages_->addWidget(content_);
        }
        pages_->setCurrentWidget(content_);
    } else if (const auto& error = app_.initError.get()) {
        failureText_->setText(QString::fromStdString(*error));
        pages_->setCurrentWidget(failure_);
    } else {
        pages_->setCurrentWidget(loading_);
    }
}

void MainWindow::bringForward()
{
    bringToFront(*this);
}

} // namespace tarnwell
