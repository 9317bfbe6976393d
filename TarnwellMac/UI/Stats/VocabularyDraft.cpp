/*
 * Keeps a list of terms in memory and mirrors it to a JSON array on disk. The constructor loads
 * the file once; after that add, remove and settle change the list and then call write, which
 * rewrites the whole file or deletes it when the list is empty. One flag, cleared when an
 * unreadable file could not be moved away, turns write into a no-op for the rest of the object's
 * life. mergedInto only reads the list.
 */
#include "TarnwellMac/UI/Stats/VocabularyDraft.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/BoundedJson.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/KeepAside.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Text.hpp"

#include <algorithm>
#include <system_error>

namespace tarnwell {

namespace {

bool holds(const std::vector<PromptConfig::Term>& terms, const std::string& writtenForm)
{
    return std::ranges::any_of(terms, [&](const PromptConfig::Term& term) {
        return platform::Text::equalsIgnoringCase(term.term, writtenForm);
    });
}

// A draft of a few hundred terms; a longer file is as unreadable as a damaged one.
constexpr platform::JsonLimits draftLimits{.maximumBytes = 4 * 1024 * 1024};

// One stored term. Only the written form is required: drafts of earlier versions may lack the hint
// or hold it as null. Throws nlohmann::json::exception for anything else.
PromptConfig::Term draftTerm(const nlohmann::json& entry)
{
    // A missing or null hint becomes an empty string, while a hint of another type, such as a
    // number, throws and makes the whole draft unreadable, not just this entry.
    const auto hint = entry.find("hint");
    return PromptConfig::Term{
        .term = entry.at("term").get<std::string>(),
        .hint = hint == entry.end() || hint->is_null() ? std::string() : hint->get<std::string>()};
}

// The file's terms. Throws platform::JsonError or nlohmann::json::exception when it is no draft.
std::vector<PromptConfig::Term> decodeDraft(const std::filesystem::path& file)
{
    const auto json = platform::readJsonFile(file, draftLimits);
    std::vector<PromptConfig::Term> terms;
    // get_ref throws when the top level is not an array, so a JSON object is reported as
    // unreadable instead of being walked as if it were a list.
    for (const auto& entry : json.get_ref<const nlohmann::json::array_t&>()) {
        terms.push_back(draftTerm(entry));
    }
    return terms;
}

} // namespace

VocabularyDraft::VocabularyDraft(std::filesystem::path file) : file_(std::move(file))
{
    load();
}

void VocabularyDraft::load()
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and goes through the unreadable path instead of being taken for an empty draft.
    if (std::filesystem::symlink_status(file_, error).type() == std::filesystem::file_type::not_found) {
        return;
    }
    try {
        // The assignment happens only after the whole file has decoded; an exception halfway
        // leaves terms_ empty, not partly filled.
        terms_ = decodeDraft(file_);
        return;
    } catch (const std::exception& unreadable) {
        platform::Console::write("[Vocabulary] Draft " + file_.string() + " unreadable: " + unreadable.what());
    }
    try {
        const auto aside = platform::keepAside(file_);
        platform::Console::write("[Vocabulary] Unreadable draft kept as " + aside.string() + "; starting empty");
    } catch (const std::filesystem::filesystem_error& keepError) {
        writable_ = false;
        platform::Console::write("[Vocabulary] Unreadable draft cannot be moved aside (" +
                                 std::string(keepError.what()) +
                                 "); it is left as it is and new terms are kept only until quit");
    }
}

std::filesystem::path VocabularyDraft::defaultFile(const platform::Env& env)
{
    return platform::Paths::applicationSupport(env) / "Tarnwell" / "vocabulary_draft.json";
}

void VocabularyDraft::add(PromptConfig::Term term)
{
    terms_.push_back(std::move(term));
    write();
}

void VocabularyDraft::remove(const std::string& writtenForm)
{
    if (std::erase_if(terms_, [&](const PromptConfig::Term& term) { return term.term == writtenForm; }) > 0) {
        write();
    }
}

void VocabularyDraft::settle(const std::vector<PromptConfig::Term>& saved)
{
    if (std::erase_if(terms_, [&](const PromptConfig::Term& term) { return holds(saved, term.term); }) > 0) {
        write();
    }
}

std::vector<PromptConfig::Term> VocabularyDraft::mergedInto(std::vector<PromptConfig::Term> terms) const
{
    for (const PromptConfig::Term& term : terms_) {
        // The check runs against the growing result, so draft entries "Qt" and "QT" add one term,
        // the first; a term already in the passed list keeps its own hint.
        if (!holds(terms, term.term)) {
            terms.push_back(term);
        }
    }
    return terms;
}

void VocabularyDraft::write() const
{
    if (!writable_) {
        return;
    }
    try {
        if (terms_.empty()) {
            // Removing a file that does not exist is no error here, so emptying a draft that was
            // never written passes quietly.
            std::filesystem::remove(file_);
            return;
        }
        platform::Paths::createPrivateDirectories(file_.parent_path());
        nlohmann::ordered_json json = nlohmann::ordered_json::array();
        for (const PromptConfig::Term& term : terms_) {
            json.push_back(term);
        }
        // The user's own words (names, terms of their work): readable by the owner only.
        platform::AtomicFile::write(file_, json.dump(), platform::Paths::privateFilePermissions);
    } catch (const std::exception& error) {
        platform::Console::write("[Vocabulary] Draft not written, unsaved terms kept only until quit: " +
                                 std::string(error.what()));
    }
}

} // namespace tarnwell
