#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnwell {

// Why a history pull stopped, when it was the server's doing or the user deleted the history.
class HistoryPullError : public std::runtime_error {
public:
    enum class Case {
        httpError,      // a page answered with a status other than 200
        repeatedCursor, // a page named a cursor already followed: paging would never end
        unfinished,     // the pull reached its bound on pages or time with pages still to come
        discarded,      // the whole history was deleted while the pull ran: nothing it fetched is kept
    };

    // Characters of a refused page's body that an httpError keeps.
    static constexpr std::size_t keptBodyCharacters = 200;

    static HistoryPullError httpError(int statusCode, std::string body);
    static HistoryPullError repeatedCursor(std::string cursor);
    static HistoryPullError unfinished(std::int64_t pagesRead);
    static HistoryPullError discarded();

    Case kind() const { return kind_; }
    // httpError: the status and the start of the body text ("" when it is not UTF-8).
    // repeatedCursor: the cursor.
    int statusCode() const { return statusCode_; }
    const std::string& body() const { return body_; }

private:
    HistoryPullError(Case kind, std::string description, int statusCode, std::string body);

    Case kind_;
    int statusCode_ = 0;
    std::string body_;
};

} // namespace tarnwell
