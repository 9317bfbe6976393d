#pragma once

#include "Platform/Foundation/Env.hpp"
#include "TarnwellCore/Sync/PromptConfig.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell {

// The vocabulary terms the user added that no save has brought to the service yet, kept in a file
// so that a quit, a failed save or a refresh that replaces the screen's terms loses none of them.
// Every change is written at once; a failed write is logged and the terms stay in memory.
class VocabularyDraft {
public:
    // Reads the file; a missing one is an empty draft, and so is an unreadable one, which is first
    // moved aside (to "<file>.corrupt", logged) so no write replaces it. When it cannot be moved,
    // it is left as it is and never written over: new terms then live only in memory.
    explicit VocabularyDraft(std::filesystem::path file);

    // "<application support>/Tarnwell/vocabulary_draft.json", beside the prompt configuration's cache.
    static std::filesystem::path defaultFile(const platform::Env& env = platform::Env::process());

    const std::vector<PromptConfig::Term>& terms() const { return terms_; }
    void add(PromptConfig::Term term);
    // Forgets every term with exactly this written form.
    void remove(const std::string& writtenForm);
    // After a successful save of `saved`: forgets the terms it holds (written forms ignoring case);
    // the file goes when nothing is left.
    void settle(const std::vector<PromptConfig::Term>& saved);
    // `terms` followed by every draft term whose written form they lack (ignoring case).
    std::vector<PromptConfig::Term> mergedInto(std::vector<PromptConfig::Term> terms) const;

private:
    void load();
    void write() const;

    std::filesystem::path file_;
    std::vector<PromptConfig::Term> terms_;
    bool writable_ = true; // false while an unreadable file that could not be moved aside is there
};

} // namespace tarnwell
