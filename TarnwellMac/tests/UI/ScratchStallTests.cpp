/*
 * Measures how long the window thread is held when a history record is deleted while another
 * connection keeps a read transaction open. It times the direct removal of a record's copies, then
 * a removal through the detail model with the main queue, and prints both without setting a limit.
 */
#include "HistoryScreenFixture.hpp"
#include "TarnwellMac/App/HistoryErasure.hpp"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
namespace tarnwell::test {
namespace {
using testing::makeRecord;
TEST(ScratchStall, WindowThreadTimeOfADeleteWithAReaderHoldingTheLog)
{
    for (int round = 0; round < 3; ++round) {
        HistoryFixture f;
        f.store({makeRecord("keep"), makeRecord("gone"), makeRecord("gone2")});
        f.open();
        platform::Database reader(f.db->path(), platform::Database::OpenMode::readOnly, std::chrono::milliseconds(0));
        reader.execute("BEGIN");
        // In SQLite a plain BEGIN takes no snapshot; the first read does, so this query is what
        // makes the reader hold the log.
        reader.fetchAll("SELECT id FROM transcriptionRecord");
        f.db->deleteRecord("gone2");
        auto t0 = std::chrono::steady_clock::now();
        try { HistoryErasure::removeRecordCopies(*f.db, "gone2"); } catch (...) {}
        const auto before = std::chrono::steady_clock::now() - t0;
        f.model->select("gone");
        t0 = std::chrono::steady_clock::now();
        f.detail().remove();
        f.main.runUntilIdle();
        const auto after = std::chrono::steady_clock::now() - t0;
        std::printf("STALL before(purge on window thread)=%lld ms after(remove + main queue)=%.3f ms\n",
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(before).count(),
                    std::chrono::duration<double, std::milli>(after).count());
        f.settle();
    }
}
} // namespace
} // namespace tarnwell::test
