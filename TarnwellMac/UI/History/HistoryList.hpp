#pragma once

#include "TarnwellMac/UI/History/HistorySnapshot.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwell {

// What the list shows: the records of one snapshot that match one search text, in snapshot order.
// Immutable once made, so the list, the filter on the pool and the view can share it.
class HistoryList {
public:
    // The empty list of a screen that has loaded nothing yet.
    HistoryList();

    // The records of `snapshot` whose displayText contains `searchText` caselessly; all of them
    // for the empty text (a text of spaces filters like any other). A stop request ends the scan
    // early with a partial list, which the caller discards.
    static HistoryList filter(std::shared_ptr<const HistorySnapshot> snapshot, std::string searchText,
                              const std::stop_token& stop = {});

    std::size_t size() const;
    const TranscriptionRecord& at(std::size_t row) const;
    // The row of the record with that id; none when it is not among the shown records.
    std::optional<std::size_t> rowOf(const std::string& id) const;

    const std::string& searchText() const { return searchText_; }
    const std::shared_ptr<const HistorySnapshot>& snapshot() const { return snapshot_; }

private:
    std::shared_ptr<const HistorySnapshot> snapshot_;
    std::string searchText_;
    // Indices into the snapshot; absent when every record is shown.
    std::shared_ptr<const std::vector<std::size_t>> rows_;
};

} // namespace tarnwell
