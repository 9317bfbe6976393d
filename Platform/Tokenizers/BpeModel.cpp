/*
 * Loads a byte-level BPE vocabulary with its ranked merges, then turns pieces of text into ids by
 * applying the best-ranked merge until none is left. Construction resolves every token string to
 * an id, including one id for each of the 256 bytes, so tokenize() works on integers alone and has
 * no unknown-token case. Merges are looked up by a key packed from the two neighbouring ids. The
 * lookups at the end translate between token strings and ids.
 */
#include "Platform/Tokenizers/BpeModel.hpp"

#include "Platform/Tokenizers/ByteLevelMapping.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"

#include <nlohmann/json.hpp>

#include <queue>

namespace platform {
namespace {

[[noreturn]] void malformed(const std::string& detail)
{
    throw TokenizerError(TokenizerError::Case::malformedTokenizerData, detail);
}

// A node of a doubly linked list stored in a vector, where previous and next are indices and -1
// means no neighbour. A merge unlinks the right node but leaves it in place, so indices held by
// queued candidates stay valid.
struct Symbol {
    int id;
    int previous;
    int next;
    bool alive;
};

// A possible merge of the symbol at position with its next neighbour. It doesn't store the pair,
// so tokenize() must look the pair up again before acting on it.
struct Candidate {
    int rank;
    int position;

    // Lowest rank first, then leftmost.
    bool operator>(const Candidate& other) const
    {
        return rank != other.rank ? rank > other.rank : position > other.position;
    }
};

} // namespace

BpeModel::BpeModel(const nlohmann::json& model)
{
    if (!model.is_object() || model.value("type", std::string("BPE")) != "BPE") {
        throw TokenizerError(TokenizerError::Case::unsupportedComponent, "model must be BPE");
    }
    if (!model.contains("vocab") || !model.contains("merges")) {
        malformed("model needs \"vocab\" and \"merges\"");
    }
    // The vocabulary has to come first, because addMerge() resolves its tokens through ids_.
    readVocabulary(model.at("vocab"));
    readMerges(model.at("merges"));
}

void BpeModel::readVocabulary(const nlohmann::json& vocabulary)
{
    if (!vocabulary.is_object()) {
        malformed("\"vocab\" must be an object");
    }
    ids_.reserve(vocabulary.size());
    for (const auto& [token, value] : vocabulary.items()) {
        // Ids number the vocabulary's entries: one beyond its size would only make room for holes.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
            static_cast<std::uint64_t>(value.get<std::int64_t>()) >= vocabulary.size()) {
            malformed("bad id for token " + token);
        }
        const int id = value.get<int>();
        // Entries may arrive in any id order, so the table grows on demand; the check above keeps
        // it no larger than the vocabulary. Ids 0, 2 and 2 for three tokens would leave slot 1 as
        // an empty string, which idToToken() treats as absent.
        if (static_cast<std::size_t>(id) >= tokens_.size()) {
            tokens_.resize(static_cast<std::size_t>(id) + 1);
        }
        tokens_[static_cast<std::size_t>(id)] = token;
        ids_.emplace(token, id);
    }
    const auto& mapping = ByteLevelMapping::shared();
    // Every byte must have its own token, otherwise loading fails here. This is what lets
    // tokenize() index byteIds_ with any input byte.
    for (unsigned byte = 0; byte < 256; ++byte) {
        byteIds_[byte] = requireId(mapping.text(static_cast<std::uint8_t>(byte)));
    }
}

void BpeModel::readMerges(const nlohmann::json& merges)
{
    if (!merges.is_array()) {
        malformed("\"merges\" must be an array");
    }
    merges_.reserve(merges.size());
    int rank = 0;
    for (const auto& merge : merges) {
        // A merge is written either as one string, "a b", or as a pair, ["a", "b"]. The string
        // form must hold exactly one space, since a second would make the split ambiguous.
        if (merge.is_string()) {
            const auto& text = merge.get_ref<const std::string&>();
            const auto space = text.find(' ');
            if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
                malformed("merge \"" + text + "\" is not two tokens");
            }
            addMerge(rank, text.substr(0, space), text.substr(space + 1));
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            addMerge(rank, merge[0].get<std::string>(), merge[1].get<std::string>());
        } else {
            malformed("merge " + std::to_string(rank) + " is not two tokens");
        }
        ++rank;
    }
}

// Both parts and their concatenation must be in the vocabulary: merging "a" with "b" needs an
// entry for "ab" as well, or loading fails.
void BpeModel::addMerge(int rank, const std::string& left, const std::string& right)
{
    // A later duplicate never wins: the first rank is the one training produced.
    merges_.try_emplace(pairKey(requireId(left), requireId(right)), Merge{rank, requireId(left + right)});
}

int BpeModel::requireId(const std::string& token) const
{
    const auto found = ids_.find(token);
    if (found == ids_.end()) {
        malformed("token \"" + token + "\" is not in the vocabulary");
    }
    return found->second;
}

std::optional<BpeModel::Merge> BpeModel::mergeOf(int left, int right) const
{
    const auto found = merges_.find(pairKey(left, right));
    if (found == merges_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Appends to ids without clearing it, so a caller can collect several pieces in one vector. An
// empty piece adds nothing. Example: for "abc" with merges "b c" at rank 0 and "a b" at rank 1,
// the first pop joins "b" and "c"; the queued "a b" then finds "a" beside "bc", is dropped, and
// the result is the ids of "a" and "bc".
void BpeModel::tokenize(std::string_view piece, std::vector<int>& ids) const
{
    std::vector<Symbol> symbols;
    symbols.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const int index = static_cast<int>(i);
        const int next = i + 1 < piece.size() ? index + 1 : -1;
        symbols.push_back({byteIds_[static_cast<unsigned char>(piece[i])], index - 1, next, true});
    }

    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair that starts at position, if it has a right neighbour and a known merge.
    const auto consider = [&](int position) {
        const auto& symbol = symbols[static_cast<std::size_t>(position)];
        if (symbol.next < 0) {
            return;
        }
        if (const auto merge = mergeOf(symbol.id, symbols[static_cast<std::size_t>(symbol.next)].id)) {
            queue.push({merge->rank, position});
        }
    };
    for (int position = 0; position + 1 < static_cast<int>(symbols.size()); ++position) {
        consider(position);
    }

    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        auto& left = symbols[static_cast<std::size_t>(top.position)];
        // Merges don't remove outdated candidates from the queue. One is skipped here when its
        // symbol was absorbed by a left neighbour or has become the last in the list.
        if (!left.alive || left.next < 0) {
            continue;
        }
        auto& right = symbols[static_cast<std::size_t>(left.next)];
        const auto merge = mergeOf(left.id, right.id);
        // Each rank belongs to at most one pair, so an equal rank proves that the pair is still
        // the one that was queued.
        if (!merge || merge->rank != top.rank) {
            continue; // the pair changed since this candidate was queued
        }
        // The left symbol takes the merged id and keeps its position, while the right one is
        // unlinked from both sides.
        left.id = merge->merged;
        right.alive = false;
        left.next = right.next;
        if (right.next >= 0) {
            symbols[static_cast<std::size_t>(right.next)].previous = top.position;
        }
        // Only the pairs on either side of the merged symbol have changed, so only these two are
        // queued again.
        if (left.previous >= 0) {
            consider(left.previous);
        }
        consider(top.position);
    }

    // Merged symbols stay at the index of their leftmost byte, so vector order is still text
    // order.
    for (const auto& symbol : symbols) {
        if (symbol.alive) {
            ids.push_back(symbol.id);
        }
    }
}

std::optional<int> BpeModel::tokenToId(std::string_view token) const
{
    const auto found = ids_.find(std::string(token));
    if (found == ids_.end()) {
        return std::nullopt;
    }
    return found->second;
}

const std::string* BpeModel::idToToken(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size() || tokens_[static_cast<std::size_t>(id)].empty()) {
        return nullptr;
    }
    return &tokens_[static_cast<std::size_t>(id)];
}

} // namespace platform
