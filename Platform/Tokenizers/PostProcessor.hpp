#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace platform {

// What a tokenizer wraps around an encoded single sequence: the "single" template of a
// TemplateProcessing post-processor. Other post-processors of byte-level files (ByteLevel,
// which only trims offsets) add nothing.
class PostProcessor {
public:
    // Sequences inside sequences, deeper than any tokenizer file nests them; the reading recurses
    // once per level, whoever parsed the data.
    static constexpr int maximumNesting = 16;

    // `postProcessor` is the "post_processor" value of a tokenizer.json file (may be null). Throws
    // TokenizerError: malformedTokenizerData (also for sequences nested deeper than
    // maximumNesting), unsupportedComponent.
    explicit PostProcessor(const nlohmann::json& postProcessor);

    std::vector<int> process(std::vector<int> ids) const;

private:
    void read(const nlohmann::json& postProcessor, int nesting);
    void readTemplate(const nlohmann::json& postProcessor);

    std::vector<int> prefix_;
    std::vector<int> suffix_;
};

} // namespace platform
