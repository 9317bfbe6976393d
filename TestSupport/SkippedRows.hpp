#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace testsupport {

// The rows of a table test that a run could not tell anything from, each with its reason: a
// GTEST_SKIP inside the row loop would end the whole test, the later rows unrun. Each row skipped
// is reported as it is, as a test property and a line of output; the test skips at its end only
// when every row was.
class SkippedRows {
public:
    // Records that the row `row` told nothing, for `reason`; the caller goes on to the next row.
    void skip(const std::string& row, const std::string& reason)
    {
        const std::string line = row + ": " + reason;
        rows_.push_back(line);
        testing::Test::RecordProperty("skippedRow" + std::to_string(rows_.size()), line);
        std::cout << "[ SKIPPED ROW ] " << line << std::endl;
    }

    // Whether every one of `rowCount` rows was skipped.
    bool allSkipped(std::size_t rowCount) const { return rows_.size() == rowCount; }

    // Each row skipped with its reason, one a line.
    std::string summary() const
    {
        std::string lines;
        for (const std::string& line : rows_) {
            lines += line + "\n";
        }
        return lines;
    }

private:
    std::vector<std::string> rows_;
};

} // namespace testsupport
