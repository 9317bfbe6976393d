/*
 * Pins the JSON that the sync types write and accept, down to key order and absent fields. Values
 * are turned into text and compared with literal JSON, and literal JSON is decoded and compared
 * with fields, so a change on either side shows up. Both directions go through two small helpers,
 * the decoding one using the strict object parser of the sync code. Answers that are malformed,
 * mistyped, too long or too deeply nested must end in a JSON exception, not in a value with
 * defaults.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Sync/AdapterInfo.hpp"
#include "TarnwellCore/Sync/EmptyBody.hpp"
#include "TarnwellCore/Sync/HealthResponse.hpp"
#include "TarnwellCore/Sync/PromptConfig.hpp"
#include "TarnwellCore/Sync/PromptConfigUpdate.hpp"
#include "TarnwellCore/Sync/ServerStats.hpp"
#include "TarnwellCore/Sync/SyncRequest.hpp"
#include "TarnwellCore/Sync/SyncResponse.hpp"
#include "TarnwellCore/Sync/TrainingStatusResponse.hpp"
#include "TarnwellCore/Sync/WireJson.hpp"
#include "TarnwellStorage/TranscriptionRecord.hpp"

namespace tarnwell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The result is dereferenced unchecked, so callers must pass a valid ISO 8601 time.
platform::Dates::TimePoint at(std::string_view iso)
{
    return *platform::Dates::parseISO8601(iso);
}

// Sets each field, optional ones included, to a value that is written out. Tests take a copy and
// change only what they are about. The ö in the raw text shows that valid non-ASCII text is
// written as it is, not escaped.
SyncRecord fullRecord()
{
    return SyncRecord{.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                      .raw_text = "hello wörld",
                      .normalized_text = "Hello world.",
                      .corrected_text = "Hello, world.",
                      .groq_text = "hello world",
                      .groq_normalized_text = "Hello world!",
                      .groq_status = 2,
                      .groq_fail_reason = "timeout",
                      .formatted_text = "- Hello world",
                      .confidence = 0.875,
                      .confidence_level = "soft",
                      .label = "corrected",
                      .detected_language = "en",
                      .audio_duration_ms = 3200,
                      .inference_time_ms = 410,
                      .created_at = at("2025-03-04T05:06:07Z"),
                      .updated_at = at("2025-03-04T05:07:00Z")};
}

// The ordered document keeps keys in the order they were added; a plain json object would sort
// them, and the comparisons with literal text would no longer check the order. dump() also throws
// on text that is not UTF-8.
template <typename T>
std::string encoded(const T& value)
{
    const ordered_json document = value;
    return document.dump();
}

// Parsing and conversion can each throw, and both kinds of failure derive from json::exception, so
// tests need not tell them apart.
template <typename T>
T decoded(std::string_view text)
{
    return WireJson::parseObject(text).get<T>();
}

// Compares the whole text, so a renamed, added, missing or moved key fails here.
TEST(SyncRecordJson, EncodesEveryFieldInDeclarationOrder)
{
    EXPECT_EQ(encoded(fullRecord()),
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","raw_text":"hello wörld",)"
              R"("normalized_text":"Hello world.","corrected_text":"Hello, world.","groq_text":"hello world",)"
              R"("groq_normalized_text":"Hello world!","groq_status":2,"groq_fail_reason":"timeout",)"
              R"("formatted_text":"- Hello world","confidence":0.875,"confidence_level":"soft",)"
              R"("label":"corrected","detected_language":"en","audio_duration_ms":3200,"inference_time_ms":410,)"
              R"("created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:07:00Z"})");
}

// An absent text loses its key altogether and is not written as null. The status is a plain
// number, so 0 is still written.
TEST(SyncRecordJson, AbsentTextsAreLeftOutButStatusStays)
{
    SyncRecord record = fullRecord();
    // Pointers to the members let one loop clear all six optional texts.
    for (std::optional<std::string>* text :
         {&record.normalized_text, &record.corrected_text, &record.groq_text, &record.groq_normalized_text,
          &record.groq_fail_reason, &record.formatted_text}) {
        text->reset();
    }
    record.groq_status = 0;
    const ordered_json document = record;
    for (const char* key : {"normalized_text", "corrected_text", "groq_text", "groq_normalized_text",
                            "groq_fail_reason", "formatted_text"}) {
        EXPECT_FALSE(document.contains(key)) << key;
    }
    EXPECT_EQ(document.at("groq_status"), 0);
    // The full record has 17 keys; taking away the 6 cleared ones leaves 11. The count also
    // catches a key that is written under an unexpected name.
    EXPECT_EQ(document.size(), 11u);
}

// The fraction is cut off, not rounded: 12:00:00.750 is sent as 12:00:00, where rounding would
// give 12:00:01.
TEST(SyncRecordJson, DatesAreSentInWholeSeconds)
{
    SyncRecord record = fullRecord();
    record.created_at = at("2025-06-01T12:00:00Z") + 750ms;
    EXPECT_EQ(ordered_json(record).at("created_at"), "2025-06-01T12:00:00Z");
}

// The stored record carries a sync status and four observation values that must not leave the
// device. The expected text is compared as a whole, so any of them slipping in fails the test.
// Texts that were never set, such as the normalized one, are absent as well.
TEST(SyncRecordJson, BuiltFromAStoredRecordLeavesLocalStateOut)
{
    TranscriptionRecord stored;
    stored.id = "rec-1";
    stored.rawText = "raw";
    stored.groqText = "cloud";
    stored.groqStatus = 1;
    stored.confidence = 0.5;
    stored.confidenceLevel = "swipe";
    stored.label = "accepted";
    stored.detectedLanguage = "de";
    stored.audioDurationMs = 1000;
    stored.inferenceTimeMs = 200;
    stored.syncStatus = 2;
    stored.createdAt = at("2025-01-02T03:04:05Z") + 750ms;
    stored.updatedAt = at("2025-01-02T03:04:06Z");
    stored.observedEditedText = "edited";
    stored.observedEditDistanceRatio = 0.3;
    stored.observationEndReason = "timeout";
    stored.observationEndedAt = at("2025-01-02T03:05:00Z");
    EXPECT_EQ(encoded(SyncRecord::fromRecord(stored)),
              R"({"id":"rec-1","raw_text":"raw","groq_text":"cloud","groq_status":1,"confidence":0.5,)"
              R"("confidence_level":"swipe","label":"accepted","detected_language":"de","audio_duration_ms":1000,)"
              R"("inference_time_ms":200,"created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:06Z"})");
}

// Compares encoded texts, not the records themselves. As each field is set, one that the decoder
// ignored would be missing from the second text.
TEST(SyncRecordJson, RoundTripsThroughItsOwnForm)
{
    const auto back = decoded<SyncRecord>(encoded(fullRecord()));
    EXPECT_EQ(encoded(back), encoded(fullRecord()));
}

// The device id comes first and the records keep their order. An empty list is still written as
// [], so the key is present even without records.
TEST(SyncRequestJson, WrapsTheRecordsInOrder)
{
    SyncRecord second = fullRecord();
    second.id = "second";
    const SyncRequest request{.device_id = "install-1", .records = {fullRecord(), second}};
    const ordered_json document = request;
    EXPECT_EQ(document.begin().key(), "device_id");
    EXPECT_EQ(document.at("device_id"), "install-1");
    ASSERT_EQ(document.at("records").size(), 2u);
    EXPECT_EQ(document.at("records")[1].at("id"), "second");
    EXPECT_EQ(encoded(SyncRequest{.device_id = "d", .records = {}}), R"({"device_id":"d","records":[]})");
}

// A missing and a null count both decode to an absent value, and unknown keys are ignored.
// Encoding has a single form for it: the key is left out.
TEST(SyncResponseJson, SkippedMayBeMissingOrNull)
{
    EXPECT_EQ(decoded<SyncResponse>(R"({"accepted":3,"duplicates":1})"),
              (SyncResponse{.accepted = 3, .skipped = std::nullopt, .duplicates = 1}));
    EXPECT_EQ(decoded<SyncResponse>(R"({"accepted":3,"skipped":null,"duplicates":1,"extra":"ignored"})"),
              (SyncResponse{.accepted = 3, .skipped = std::nullopt, .duplicates = 1}));
    EXPECT_EQ(decoded<SyncResponse>(R"({"accepted":3,"skipped":2,"duplicates":0})"),
              (SyncResponse{.accepted = 3, .skipped = 2, .duplicates = 0}));
    EXPECT_EQ(encoded(SyncResponse{.accepted = 1, .skipped = std::nullopt, .duplicates = 2}),
              R"({"accepted":1,"duplicates":2})");
}

// Each text breaks one rule and must throw, including those where a lenient conversion would
// succeed, such as true read as 1 or 1.5 cut to 1. In the last two the required fields are valid,
// so only the length or the depth of the body can be the reason for refusing it.
TEST(WireDecoding, RejectsMissingNullAndMistypedValues)
{
    const std::vector<std::string> bad{
        R"({"duplicates":1})",                                 // required key missing
        R"({"accepted":null,"duplicates":1})",                 // required null
        R"({"accepted":"3","duplicates":1})",                  // string for integer
        R"({"accepted":1.5,"duplicates":1})",                  // fraction for integer
        R"({"accepted":true,"duplicates":1})",                 // boolean for integer
        R"({"accepted":1,"skipped":"2","duplicates":1})",      // optional present with the wrong type
        R"({"accepted":18446744073709551615,"duplicates":1})", // beyond 64-bit signed
        R"([{"accepted":1,"duplicates":1}])",                  // not an object
        R"({"accepted":1,"duplicates":1)",                     // not JSON
        "",                                                    // empty body
        "<html>Bad Gateway</html>",
        R"({"accepted":1,"duplicates":1,"padding":")" + std::string(17 * 1024 * 1024, ' ') + "\"}", // too long
        R"({"accepted":1,"duplicates":1,"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    // The failure message shows just the first 80 characters, since one body is over 17 million
    // long.
    for (const auto& text : bad) {
        EXPECT_THROW(decoded<SyncResponse>(text), json::exception) << text.substr(0, 80);
    }
    // The counterpart to the refused 1.5: a number written with a fraction part of zero is whole
    // and is accepted as 3.
    EXPECT_EQ(decoded<SyncResponse>(R"({"accepted":3.0,"duplicates":0})").accepted, 3);
}

// The strictness holds in the other directions too: 1 is no boolean, and a number is no string.
TEST(WireDecoding, BooleansAndStringsKeepTheirTypes)
{
    EXPECT_THROW(decoded<TrainingStatusResponse>(
                     R"({"should_train":1,"new_samples_count":1,"corrected_samples_count":0,"reason":"r"})"),
                 json::exception);
    EXPECT_THROW(decoded<HealthResponse>(R"({"status":1})"), json::exception);
    EXPECT_EQ(decoded<HealthResponse>(R"({"status":"ok"})").status, "ok");
}

// Optional fields are absent whether the key is missing, as in the first statistics, or null, as
// for the last training date. A rate written as the integer 0 is accepted for a floating-point
// field. The adapter's creation time is kept as text and comes back unchanged, even though it has
// a space where ISO 8601 puts a T.
TEST(ServerAnswersJson, DecodeTheirDeclaredFields)
{
    const auto stats = decoded<ServerStats>(R"({"total_records":10,"corrected_count":2,"correction_rate":0.2})");
    EXPECT_EQ(stats.total_records, 10);
    EXPECT_EQ(stats.correction_rate, 0.2);
    EXPECT_EQ(stats.avg_confidence, std::nullopt);
    EXPECT_EQ(stats.current_adapter_version, std::nullopt);
    const auto withOptionals = decoded<ServerStats>(
        R"({"total_records":1,"corrected_count":0,"correction_rate":0,"avg_confidence":0.9,"current_adapter_version":4})");
    EXPECT_EQ(withOptionals.avg_confidence, 0.9);
    EXPECT_EQ(withOptionals.current_adapter_version, 4);

    const auto training = decoded<TrainingStatusResponse>(
        R"({"should_train":true,"new_samples_count":50,"corrected_samples_count":7,"last_training_date":null,"reason":"enough"})");
    EXPECT_TRUE(training.should_train);
    EXPECT_EQ(training.last_training_date, std::nullopt);
    EXPECT_EQ(training.reason, "enough");

    const auto adapter = decoded<AdapterInfo>(
        R"({"version":3,"file_size":1024,"sha256":"ab12","samples_count":99,"created_at":"2025-01-01 10:00"})");
    EXPECT_EQ(adapter.version, 3);
    EXPECT_EQ(adapter.created_at, "2025-01-01 10:00");
    EXPECT_EQ(encoded(adapter),
              R"({"version":3,"file_size":1024,"sha256":"ab12","samples_count":99,"created_at":"2025-01-01 10:00"})");
}

// Holds just the required keys. The hint is empty but present, which is allowed; leaving its key
// out is not.
constexpr std::string_view kMinimalConfig =
    R"({"normalization_system":"Clean up.","edit_system":"Edit.","terms":[{"term":"Kubernetes","hint":""}],"updated_at":"2025-03-01T10:00:00.123Z"})";

// The update time keeps its milliseconds because it stays text and is never turned into a time
// point. A term has no id in the JSON; here its id equals the term itself.
TEST(PromptConfigJson, MinimalConfigDecodesWithOptionalsAbsent)
{
    const auto config = decoded<PromptConfig>(kMinimalConfig);
    EXPECT_EQ(config.normalization_system, "Clean up.");
    EXPECT_EQ(config.terms, (std::vector<PromptConfig::Term>{{.term = "Kubernetes", .hint = ""}}));
    EXPECT_EQ(config.updated_at, "2025-03-01T10:00:00.123Z");
    EXPECT_EQ(config.version, std::nullopt);
    EXPECT_EQ(config.normalization_format, std::nullopt);
    EXPECT_EQ(config.profiles, std::nullopt);
    EXPECT_EQ(config.terms.front().id(), "Kubernetes");
}

// The input lists its keys in the order the encoder writes them, which is what allows comparing
// the output with it directly. The update time "u" is no date and still survives, since it is
// handled as text.
TEST(PromptConfigJson, FullConfigRoundTripsWithProfiles)
{
    const std::string text =
        R"({"normalization_system":"N","edit_system":"E","terms":[{"term":"a","hint":"h"},{"term":"b","hint":""}],)"
        R"("version":7,"updated_at":"u","normalization_format":"json_schema",)"
        R"("profiles":[{"id":"default","name":"Default","format_mode":"structured","match_rules":["com.apple.Notes"]}]})";
    const auto config = decoded<PromptConfig>(text);
    EXPECT_EQ(config.version, 7);
    ASSERT_TRUE(config.profiles);
    EXPECT_EQ(config.profiles->at(0).formatMode, Profile::FormatMode::structured);
    EXPECT_EQ(encoded(config), text);
}

// One faulty part rejects the whole configuration, even deep inside: a single term without a hint,
// or a profile with an unknown format mode, is neither dropped nor replaced by a default.
TEST(PromptConfigJson, RejectsConfigsMissingWhatItNeeds)
{
    const std::vector<std::string> bad{
        R"({"normalization_system":"N","edit_system":"E","terms":[]})",                              // no updated_at
        R"({"normalization_system":"N","edit_system":"E","terms":null,"updated_at":"u"})",           // null terms
        R"({"normalization_system":"N","edit_system":"E","terms":[{"term":"a"}],"updated_at":"u"})", // term without
                                                                                                     // hint
        R"({"normalization_system":"N","edit_system":"E","terms":[],"updated_at":"u","profiles":[{"id":"x","name":"X","format_mode":"fancy","match_rules":[]}]})",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(decoded<PromptConfig>(text), json::exception) << text;
    }
}

// Unset fields are left out, so an update of the terms alone does not mention the prompts. An
// empty list of terms counts as set and is written as [], which keeps "no terms" apart from "terms
// not given".
TEST(PromptConfigUpdateJson, WritesOnlyWhatIsSet)
{
    const PromptConfigUpdate termsOnly{.terms = std::vector<PromptConfig::Term>{{.term = "Tarn", .hint = "a lake"}},
                                       .expected_version = 4};
    EXPECT_EQ(encoded(termsOnly), R"({"terms":[{"term":"Tarn","hint":"a lake"}],"expected_version":4})");
    const PromptConfigUpdate full{.normalization_system = "N",
                                  .edit_system = "E",
                                  .terms = std::vector<PromptConfig::Term>{},
                                  .expected_version = 1,
                                  .resolved_suggestion_id = "s-1"};
    EXPECT_EQ(
        encoded(full),
        R"({"normalization_system":"N","edit_system":"E","terms":[],"expected_version":1,"resolved_suggestion_id":"s-1"})");
    EXPECT_EQ(encoded(decoded<PromptConfigUpdate>(encoded(full))), encoded(full));
}

// Pins {} as the encoding: an empty ordered_json would be written as null instead.
TEST(EmptyBodyJson, IsAnEmptyObject)
{
    EXPECT_EQ(encoded(EmptyBody{}), "{}");
}

// The bytes FF and FE occur nowhere in valid UTF-8. The string itself can hold them, so the error
// comes only when the document is turned into text.
TEST(WireEncoding, TextThatIsNotUtf8CannotBeEncoded)
{
    const HealthResponse response{.status = std::string("\xff\xfe", 2)};
    EXPECT_THROW(encoded(response), json::exception);
}

} // namespace
} // namespace tarnwell
