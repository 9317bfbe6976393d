/*
 * Filters a snapshot by scanning its prepared search keys and keeping the indices of the matches,
 * so no record is copied. With rows_ unset, a row number is the record's index; with it set, size,
 * at and rowOf go through it.
 */
#include "TarnwellMac/UI/History/HistoryList.hpp"

#include "Platform/Foundation/Text.hpp"

namespace tarnwell {

HistoryList::HistoryList() : snapshot_(std::make_shared<const HistorySnapshot>()) {}

HistoryList HistoryList::filter(std::shared_ptr<const HistorySnapshot> snapshot, std::string searchText,
                                const std::stop_token& stop)
{
    // How many keys are compared between two looks at the stop request.
    constexpr std::size_t stopCheckInterval = 4096;
    HistoryList list;
    list.snapshot_ = std::move(snapshot);
    list.searchText_ = std::move(searchText);
    if (list.searchText_.empty()) {
        return list;
    }
    auto rows = std::make_shared<std::vector<std::size_t>>();
    const std::string needle = platform::Text::caselessSearchKey(list.searchText_);
    // A search text whose key comes out empty leaves the rows empty but still set, so the list
    // shows nothing rather than everything.
    if (!needle.empty()) {
        const std::vector<std::string>& keys = list.snapshot_->keys;
        for (std::size_t index = 0; index < keys.size(); ++index) {
            // Index 0 qualifies, so a stop requested beforehand ends the scan before the first
            // comparison.
            if (index % stopCheckInterval == 0 && stop.stop_requested()) {
                break;
            }
            if (keys[index].find(needle) != std::string::npos) {
                rows->push_back(index);
            }
        }
    }
    list.rows_ = std::move(rows);
    return list;
}

std::size_t HistoryList::size() const
{
    return rows_ ? rows_->size() : snapshot_->records.size();
}

const TranscriptionRecord& HistoryList::at(std::size_t row) const
{
    // With rows_ {2, 5}, row 1 is record 5. The row must be below size(), as it is not checked
    // here.
    return snapshot_->records[rows_ ? (*rows_)[row] : row];
}

std::optional<std::size_t> HistoryList::rowOf(const std::string& id) const
{
    for (std::size_t row = 0; row < size(); ++row) {
        if (at(row).id == id) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace tarnwell
