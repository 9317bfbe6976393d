#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace platform {

// What a tokenizer wraps around an encoded single sequence: the "single" template of a
// TemplateProcessing post-processor. Other post-processors of byte-level files (ByteLevel,
// which only trims offsets) add nothing.
class PostProcessor {
public:
    // `postProcessor` is the "post_processor" value of a tokenizer.json file (may be null).
    explicit PostProcessor(const nlohmann::json& postProcessor);

    std::vector<int> process(std::vector<int> ids) const;

private:
    void read(const nlohmann::json& postProcessor);
    void readTemplate(const nlohmann::json& postProcessor);

    std::vector<int> prefix_;
    std::vector<int> suffix_;
};

} // namespace platform
