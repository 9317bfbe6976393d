/*
 * Checks which text a user gets to see for a failure and that the details still reach the log.
 * Each row holds a stored exception and its expected text, and one loop describes and compares
 * them all.
 */
#include "TarnwellCore/Sync/UserFacingError.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Net/HttpError.hpp"
#include "TarnwellCore/Sync/APIError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace tarnwell {
namespace {

// Keeps the exception a real parser throws, whatever its type, so the rows need no hand-made copy.
// Returns null if the call does not throw.
std::exception_ptr caught(const std::function<void()>& failing)
{
    try {
        failing();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

// The first two rows fail at different stages, one while parsing and one while looking up a key in
// an array, yet share one fixed text. The other two keep their own wording.
TEST(UserFacingErrorTest, KeepsMessagesWrittenForTheUserAndRewordsTheParsersOwn)
{
    const struct {
        const char* why;
        std::exception_ptr error;
        std::string shown;
    } cases[] = {
        {"a reply that is no JSON",
         caught([] { [[maybe_unused]] const auto reply = nlohmann::json::parse("{\"a\": "); }),
         std::string(UserFacingError::unreadableAnswerText)},
        {"a reply of the wrong shape",
         caught([] { [[maybe_unused]] const auto summary = nlohmann::json::parse("[]").at("summary"); }),
         std::string(UserFacingError::unreadableAnswerText)},
        {"the service client's own error keeps its message", std::make_exception_ptr(APIError::httpError(503, "")),
         "HTTP error: 503"},
        {"the network's error keeps its message",
         std::make_exception_ptr(platform::HttpError(platform::HttpError::Code::timedOut, "")),
         "the request timed out"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        // A fresh capture per row, so a line logged for an earlier row cannot satisfy this one.
        platform::LogCapture log;
        const platform::Logger logger("com.tarnwell.core", "test");
        EXPECT_EQ(UserFacingError::describe(row.error, logger, "[Test] loading"), row.shown);
        EXPECT_TRUE(log.contains("[Test] loading failed: ")) << "the details go to the log";
    }
}

} // namespace tarnwell
