/*
 * Builds the Insights screen and keeps it in step with its view model. The constructor creates all
 * widgets, subscribes to the model's published values, draws the current state once and only then
 * tells the model that the screen has appeared. Each subscription calls one of four show methods,
 * which ignore the value passed and read what they need from the model again. Input goes the other
 * way: the two sync buttons call the model, and their effect comes back through the published
 * values.
 */
#include "TarnwellMac/UI/Stats/InsightsView.hpp"

#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "TarnwellMac/UI/Shared/QtText.hpp"
#include "TarnwellMac/UI/Shared/ScreenScaffold.hpp"
#include "TarnwellMac/UI/Stats/InsightsText.hpp"
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"
#include "TarnwellMac/UI/Stats/StatCard.hpp"
#include "TarnwellMac/UI/Stats/UsageFormat.hpp"
#include "TarnwellMac/UI/Stats/UsageSection.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

// The colour comes from the palette, so headings follow a light or dark theme.
constexpr auto headingStyle = "font-size: 11px; font-weight: 600; color: palette(placeholder-text);";
constexpr auto engineStyle = "font-size: 11px; color: rgba(128, 128, 128, 0.7);";

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The style sheet is set on the label itself, so it doesn't depend on the box it sits in.
QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(headingStyle);
    return label;
}

// A row of equal, flexible cells.
QGridLayout* cardGrid(const std::vector<StatCard*>& cards)
{
    // The grid starts without a parent; the addLayout call that receives it takes ownership. The
    // cards already belong to the widget they were created with.
    auto* grid = new QGridLayout;
    for (int index = 0; index < static_cast<int>(cards.size()); ++index) {
        grid->addWidget(cards[static_cast<std::size_t>(index)], 0, index);
        grid->setColumnStretch(index, 1);
    }
    return grid;
}

// `name` becomes the object name, by which the card can be found from outside; `title` and `icon`
// are what the user sees.
StatCard* card(const char* title, const char* icon, const char* name, QWidget* parent)
{
    auto* made = new StatCard(title, icon, parent);
    made->setObjectName(name);
    return made;
}

} // namespace

InsightsView::InsightsView(std::shared_ptr<InsightsViewModel> model, CascadeHealthSection::Now now, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    // No title is passed, so showing this screen leaves the window's title as it is.
    auto* scaffold = new ScreenScaffold(std::nullopt, this);
    frame->addWidget(scaffold);
    // Sections appear in the order they are added: activity, usage, then health and sync. The two
    // builder methods also set the widget pointers that the show methods use, so both must run
    // before anything is subscribed or drawn.
    scaffold->addSection(activitySection(scaffold));
    auto* usageBox = new QGroupBox("API Usage", scaffold);
    (new QVBoxLayout(usageBox))->addWidget(new UsageSection(model_, usageBox));
    scaffold->addSection(usageBox);
    // `now` is moved on to the cascade section, its only user, and must not be used in this
    // constructor afterwards.
    scaffold->addSection(healthSyncSection(scaffold, std::move(now)));

    // The six activity values share one redraw, so a change to any of them rewrites all four cards
    // and both notes. This is cheap, and saves a method for each value.
    totalSubscription_ = model_->totalCount.subscribe([this](const auto&) { showActivity(); });
    confidenceSubscription_ = model_->avgConfidence.subscribe([this](const auto&) { showActivity(); });
    correctionsSubscription_ = model_->correctionRate.subscribe([this](const auto&) { showActivity(); });
    unsyncedSubscription_ = model_->unsyncedCount.subscribe([this](const auto&) { showActivity(); });
    awaitingSubscription_ = model_->awaitingTranscriptionCount.subscribe([this](const auto&) { showActivity(); });
    nothingToUploadSubscription_ = model_->nothingToUploadCount.subscribe([this](const auto&) { showActivity(); });
    serverStatsSubscription_ = model_->serverStats.subscribe([this](const auto&) { showServerData(); });
    // Subscribed beside the statistics because the server block depends on both: it can become
    // locked or unlocked without any change in the statistics.
    identitySubscription_ = model_->identity.unavailable.subscribe([this](const auto&) { showServerData(); });
    onlineSubscription_ = model_->serverOnline.subscribe([this](const auto&) { showHealth(); });
    syncSubscription_ = model_->localSyncStatus.subscribe([this](const auto&) { showHealth(); });
    cascadeSubscription_ = model_->cascadeStatuses.subscribe([this](const auto&) { showCascade(); });
    checkedSubscription_ = model_->cascadeLastChecked.subscribe([this](const auto&) { showCascade(); });
    // Draws the model's present values, so the screen is filled in and optional parts are hidden
    // before any of them changes.
    showActivity();
    showServerData();
    showHealth();
    showCascade();
    // Comes last so that whatever the model publishes from here on finds the widgets built and the
    // subscriptions in place.
    model_->appear();
}

InsightsView::~InsightsView()
{
    // Runs while model_ is still held, since members are destroyed only after this body.
    model_->disappear();
}

// Builds the box from top to bottom: four local counters, two notes, the server block and the
// engine line. The cards and notes are filled by showActivity and the block by showServerData; the
// engine line is fixed text that no show method touches.
QGroupBox* InsightsView::activitySection(QWidget* parent)
{
    auto* box = new QGroupBox("Activity", parent);
    box->setObjectName("activity");
    auto* column = new QVBoxLayout(box);
    totalCard_ = card("Total", "☰", "total", box);
    confidenceCard_ = card("Avg Confidence", "▦", "avgConfidence", box);
    correctionsCard_ = card("Corrections", "✎", "corrections", box);
    unsyncedCard_ = card("Unsynced", "⟳", "unsynced", box);
    column->addLayout(cardGrid({totalCard_, confidenceCard_, correctionsCard_, unsyncedCard_}));
    // The notes start without text; showActivity sets them and hides each one that has nothing to
    // say.
    awaitingTranscription_ = new QLabel(box);
    awaitingTranscription_->setObjectName("awaitingTranscription");
    column->addWidget(awaitingTranscription_);
    nothingToUpload_ = new QLabel(box);
    nothingToUpload_->setObjectName("nothingToUpload");
    column->addWidget(nothingToUpload_);

    // A widget of its own, so that the divider, heading, locked message and cards can be hidden
    // together.
    serverData_ = new QWidget(box);
    serverData_->setObjectName("serverData");
    auto* server = new QVBoxLayout(serverData_);
    server->setContentsMargins(0, 0, 0, 0);
    server->addWidget(divider(serverData_));
    server->addWidget(heading("Server Data", serverData_));
    // The text is set once here; showServerData only switches its visibility.
    serverDataLocked_ = new QLabel(qtText(IdentityUnavailableError::message), serverData_);
    serverDataLocked_->setObjectName("serverDataLocked");
    serverDataLocked_->setStyleSheet("font-size: 11px; color: palette(placeholder-text);");
    serverDataLocked_->setWordWrap(true);
    server->addWidget(serverDataLocked_);
    serverRecordsCard_ = card("Server Records", "☁", "serverRecords", serverData_);
    correctedCard_ = card("Corrected", "✎", "corrected", serverData_);
    adapterCard_ = card("Adapter", "⚙", "adapter", serverData_);
    server->addLayout(cardGrid({serverRecordsCard_, correctedCard_, adapterCard_}));
    column->addWidget(serverData_);

    column->addWidget(divider(box));
    auto* engines = new QHBoxLayout;
    // The engines this build runs: the on-device Whisper model it loads, and clean-up in the cloud.
    const QString speech = "∿ Whisper " + qtText(WhisperModelLoader::modelName) + " (on device)";
    for (const QString& text : {speech, QString("❝ Cloud clean-up")}) {
        auto* label = new QLabel(text, box);
        label->setObjectName("engine");
        label->setStyleSheet(engineStyle);
        engines->addWidget(label);
    }
    engines->addStretch();
    column->addLayout(engines);
    return box;
}

// Builds the server row, the sync status row and the cascade block. showHealth fills the first two
// and showCascade the third.
QGroupBox* InsightsView::healthSyncSection(QWidget* parent, CascadeHealthSection::Now now)
{
    // "&&": a single "&" would mark a keyboard shortcut.
    auto* box = new QGroupBox("Health && Sync", parent);
    box->setObjectName("healthSync");
    auto* column = new QVBoxLayout(box);
    column->addWidget(heading("Server Sync", box));

    auto* serverRow = new QHBoxLayout;
    serverDot_ = new QLabel("●", box);
    serverDot_->setObjectName("serverDot");
    serverText_ = new QLabel(box);
    serverText_->setObjectName("serverText");
    syncNow_ = new QPushButton("Sync Now", box);
    syncNow_->setObjectName("syncNow");
    auto* check = new QPushButton("Check", box);
    check->setObjectName("check");
    serverRow->addWidget(serverDot_);
    serverRow->addWidget(serverText_);
    serverRow->addStretch();
    serverRow->addWidget(syncNow_);
    serverRow->addWidget(check);
    column->addLayout(serverRow);

    auto* statusRow = new QHBoxLayout;
    syncing_ = new QProgressBar(box);
    syncing_->setObjectName("syncing");
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage, as the status
    // carries no progress to show while syncing.
    syncing_->setRange(0, 0);
    syncing_->setFixedSize(60, 10);
    syncIcon_ = new QLabel(box);
    syncIcon_->setObjectName("syncIcon");
    syncStatus_ = new QLabel(box);
    syncStatus_->setObjectName("syncStatus");
    syncStatus_->setWordWrap(true);
    statusRow->addWidget(syncing_);
    statusRow->addWidget(syncIcon_);
    statusRow->addWidget(syncStatus_, 1);
    column->addLayout(statusRow);

    // Wrapped in its own widget so that showCascade can hide the divider and heading along with
    // the rows.
    cascade_ = new QWidget(box);
    cascade_->setObjectName("cascade");
    auto* cascade = new QVBoxLayout(cascade_);
    cascade->setContentsMargins(0, 0, 0, 0);
    cascade->addWidget(divider(cascade_));
    cascade->addWidget(heading("Cascade Health", cascade_));
    cascadeSection_ = new CascadeHealthSection(std::move(now), cascade_);
    cascadeSection_->setObjectName("cascadeSection");
    cascade->addWidget(cascadeSection_);
    column->addWidget(cascade_);

    // The handlers capture a plain pointer, not the shared one, so the connections don't keep the
    // model alive. This holds because the view owns a share of the model, and the connections end
    // with the view.
    InsightsViewModel* state = model_.get();
    connect(syncNow_, &QPushButton::clicked, this, [state] { state->syncNow(); });
    connect(check, &QPushButton::clicked, this, [state] { state->checkServer(); });
    return box;
}

// Rewrites the activity cards and notes from the model. A note whose text comes back empty is
// hidden, so it takes no space: with 0 recordings waiting the first note vanishes, with 1 it reads
// "1 recording waits for transcription".
void InsightsView::showActivity()
{
    totalCard_->setValue(QString::fromStdString(UsageFormat::formatInteger(model_->totalCount.get())));
    confidenceCard_->setValue(QString::fromStdString(InsightsText::averageConfidence(model_->avgConfidence.get())));
    correctionsCard_->setValue(QString::fromStdString(InsightsText::correctionRate(model_->correctionRate.get())));
    unsyncedCard_->setValue(QString::fromStdString(UsageFormat::formatInteger(model_->unsyncedCount.get())));
    const std::string awaiting = InsightsText::awaitingTranscription(model_->awaitingTranscriptionCount.get());
    awaitingTranscription_->setText(QString::fromStdString(awaiting));
    awaitingTranscription_->setVisible(!awaiting.empty());
    const std::string nothingToUpload = InsightsText::nothingToUpload(model_->nothingToUploadCount.get());
    nothingToUpload_->setText(QString::fromStdString(nothingToUpload));
    nothingToUpload_->setVisible(!nothingToUpload.empty());
}

// The block has three usual forms: hidden with neither statistics nor a lock, heading and message
// when locked, and cards when statistics exist. If both hold, the message stands above the cards.
void InsightsView::showServerData()
{
    const auto& stats = model_->serverStats.get();
    // Without the identity the statistics were not asked for: the block names the keyring.
    const bool locked = model_->identity.unavailable.get();
    serverData_->setVisible(stats.has_value() || locked);
    serverDataLocked_->setVisible(locked);
    for (StatCard* shown : {serverRecordsCard_, correctedCard_, adapterCard_}) {
        shown->setVisible(stats.has_value());
    }
    // The cards are already hidden here, so their old values can stay; going on would read an
    // empty optional.
    if (!stats) {
        return;
    }
    serverRecordsCard_->setValue(QString::number(stats->total_records));
    correctedCard_->setValue(QString::number(stats->corrected_count));
    adapterCard_->setValue(QString::fromStdString(InsightsText::adapterVersion(*stats)));
}

// Redraws the server row and the sync status together, since either value may change whether a
// sync can start.
void InsightsView::showHealth()
{
    const bool online = model_->serverOnline.get();
    serverDot_->setStyleSheet(QString("font-size: 10px; color: ") + (online ? "#34C759;" : "#FF3B30;"));
    serverText_->setText(online ? "Server online" : "Server offline");
    // The model decides this; it is asked again only when the online flag or the sync status
    // changes.
    syncNow_->setEnabled(model_->canSyncNow());

    const LocalSyncStatus& status = model_->localSyncStatus.get();
    struct Look {
        const char* icon;
        const char* style;
    };
    // Idle and syncing keep this empty look, which also clears the icon and colour left by an
    // earlier result.
    Look look{"", ""};
    switch (status.kind) {
    case LocalSyncStatus::Kind::idle:
    case LocalSyncStatus::Kind::syncing:
        break;
    case LocalSyncStatus::Kind::completed:
        look = {"✓", "font-size: 11px; color: #34C759;"};
        break;
    case LocalSyncStatus::Kind::error:
        look = {"⚠", "font-size: 11px; color: #FF3B30;"};
        break;
    case LocalSyncStatus::Kind::disabled:
        look = {"☁", "font-size: 11px; color: palette(placeholder-text);"};
        break;
    }
    // The bar shows only while syncing and the text in every state but idle, so "Syncing..."
    // stands beside the bar. After 3 accepted records the bar is gone and a green tick precedes
    // "Synced 3 records".
    syncing_->setVisible(status.kind == LocalSyncStatus::Kind::syncing);
    syncIcon_->setText(look.icon);
    syncIcon_->setStyleSheet(look.style);
    syncStatus_->setText(QString::fromStdString(InsightsText::syncStatusLine(status)));
    syncStatus_->setStyleSheet(look.style);
    syncStatus_->setVisible(status.kind != LocalSyncStatus::Kind::idle);
}

// Runs for a change in either the results or their date, and always passes both on. The section is
// updated even when the block is hidden, so an empty result also removes the old rows.
void InsightsView::showCascade()
{
    cascade_->setVisible(!model_->cascadeStatuses.get().empty());
    cascadeSection_->setStatuses(model_->cascadeStatuses.get(), model_->cascadeLastChecked.get());
}

} // namespace tarnwell
