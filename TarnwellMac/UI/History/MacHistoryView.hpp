#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/History/HistoryList.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;

namespace tarnwell {

class HistoryListModel;
class HistoryViewModel;
class RecordDetailModel;
class RecordDetailView;

// The History screen: the search field, the list of records and the selected record's detail (or
// "Select a record"), with a spinner over both until the first load has ended, and under both the
// line saying that a deleted record's copy is left, while one is. Building it is the screen coming
// into view: the model loads.
class MacHistoryView final : public QWidget {
public:
    static constexpr int listMinimumWidth = 300;

    explicit MacHistoryView(std::shared_ptr<HistoryViewModel> model, QWidget* parent = nullptr);
    ~MacHistoryView() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showList(const HistoryList& list);
    void showSelection();
    void showDetail(const std::shared_ptr<RecordDetailModel>& detail);
    QLabel* copyLeftLine();
    void showCopyLeft(const std::optional<std::string>& message);

    std::shared_ptr<HistoryViewModel> model_;
    HistoryListModel* listModel_;
    QLineEdit* search_;
    QLabel* copyLeft_;
    QListView* listView_;
    QStackedWidget* detailPane_;
    QWidget* placeholder_;
    RecordDetailView* detailView_ = nullptr;
    QProgressBar* spinner_;
    platform::Published<HistoryList>::Subscription listSubscription_;
    platform::Published<std::optional<std::string>>::Subscription selectionSubscription_;
    platform::Published<bool>::Subscription loadingSubscription_;
    platform::Published<std::shared_ptr<RecordDetailModel>>::Subscription detailSubscription_;
    platform::Published<std::optional<std::string>>::Subscription copyLeftSubscription_;
};

} // namespace tarnwell
