#include "TarnwellMac/UI/Stats/VocabularyDraft.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Text.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarnwell {

namespace {

bool holds(const std::vector<PromptConfig::Term>& terms, const std::string& writtenForm)
{
    return std::ranges::any_of(terms, [&](const PromptConfig::Term& term) {
        return platform::Text::equalsIgnoringCase(term.term, writtenForm);
    });
}

std::vector<PromptConfig::Term> readTerms(const std::filesystem::path& file)
{
    try {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            return {};
        }
        std::ostringstream text;
        text << stream.rdbuf();
        return nlohmann::json::parse(text.str()).get<std::vector<PromptConfig::Term>>();
    } catch (const std::exception& error) {
        platform::Console::write("[Vocabulary] Draft unreadable, ignored: " + std::string(error.what()));
        return {};
    }
}

} // namespace

VocabularyDraft::VocabularyDraft(std::filesystem::path file) : file_(std::move(file)), terms_(readTerms(file_)) {}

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
        if (!holds(terms, term.term)) {
            terms.push_back(term);
        }
    }
    return terms;
}

void VocabularyDraft::write() const
{
    try {
        if (terms_.empty()) {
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
