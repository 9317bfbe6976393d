#pragma once

#include "Platform/Database/Database.hpp"
#include "Platform/Database/DatabaseConfiguration.hpp"
#include "Platform/Database/DatabaseReader.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

// A database in write-ahead-log mode with one writer connection and up to
// `maximumReaderCount` reader connections. Writes run one at a time; reads run concurrently with
// each other and with a write, each seeing the last committed state. Every call blocks its thread
// until its transaction has ended. Safe to use from any thread.
class DatabasePool final : public DatabaseReader {
public:
    // Opens the writer, runs the preparation hook on it and switches the file to WAL mode; throws
    // DatabaseError when any step fails (missing folder, a file that is not a database, a file
    // this process may not write: SQLITE_READONLY, ...).
    explicit DatabasePool(std::string path, DatabaseConfiguration configuration = {});
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;
    ~DatabasePool() override;

    const std::string& path() const noexcept { return path_; }

    // Runs `body(Database&)` in one immediate write transaction on the writer: committed when it
    // returns, rolled back when it throws (the exception is passed on).
    template <class Body>
    auto write(Body&& body) -> std::invoke_result_t<Body&, Database&>
    {
        using Result = std::invoke_result_t<Body&, Database&>;
        if constexpr (std::is_void_v<Result>) {
            writeTransaction([&](Database& database) { body(database); });
        } else {
            std::optional<Result> result;
            writeTransaction([&](Database& database) { result.emplace(body(database)); });
            return std::move(*result);
        }
    }

protected:
    void readTransaction(const std::function<void(Database&)>& body) const override;

private:
    void writeTransaction(const std::function<void(Database&)>& body);
    std::unique_ptr<Database> openConnection(Database::OpenMode mode) const;
    std::unique_ptr<Database> acquireReader() const;
    void releaseReader(std::unique_ptr<Database> reader) const;

    std::string path_;
    DatabaseConfiguration configuration_;

    std::mutex writerMutex_;
    std::unique_ptr<Database> writer_;

    mutable std::mutex readersMutex_;
    mutable std::condition_variable readerReleased_;
    mutable std::vector<std::unique_ptr<Database>> idleReaders_;
    mutable std::size_t openReaderCount_ = 0;
};

} // namespace platform
