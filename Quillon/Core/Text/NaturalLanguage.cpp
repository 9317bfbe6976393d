/*
 * Guesses a text's language by counting its letters per script and looking up the script with the
 * highest count. Han and the two kana scripts share one count, and a separate kana tally then
 * decides between Japanese and Chinese.
 */
#include "Quillon/Core/Text/NaturalLanguage.hpp"

#include "Platform/Foundation/Text.hpp"

#include <unicode/uscript.h>

#include <map>

namespace quillon::NaturalLanguage {
namespace {

// Han, Hiragana and Katakana are counted together: Japanese mixes all three.
constexpr int japaneseOrChinese = USCRIPT_CODE_LIMIT;

// The shared group value lies past the real script codes, so it cannot collide with one of them in
// the letter counts.
int groupOf(UScriptCode script)
{
    switch (script) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
        return japaneseOrChinese;
    default:
        return script;
    }
}

std::optional<std::string> languageOfScript(int script)
{
    static const std::map<int, std::string> languages{
        {USCRIPT_THAI, "th"},     {USCRIPT_LAO, "lo"},   {USCRIPT_MYANMAR, "my"},
        {USCRIPT_HANGUL, "ko"},   {USCRIPT_GREEK, "el"}, {USCRIPT_ARMENIAN, "hy"},
        {USCRIPT_GEORGIAN, "ka"}, {USCRIPT_KHMER, "km"}, {USCRIPT_TIBETAN, "bo"},
    };
    const auto found = languages.find(script);
    return found == languages.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

std::optional<std::string> dominantLanguage(std::string_view text)
{
    std::map<int, std::size_t> letters;
    std::size_t kana = 0;
    for (const char32_t scalar : platform::Text::scalars(text)) {
        UErrorCode status = U_ZERO_ERROR;
        const auto script = uscript_getScript(static_cast<UChar32>(scalar), &status);
        if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) {
            continue;
        }
        kana += script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
        ++letters[groupOf(script)];
    }
    int leading = USCRIPT_INVALID_CODE;
    std::size_t most = 0;
    for (const auto& [group, count] : letters) {
        // On equal counts the group with the lower code wins, as the map is walked in increasing
        // order.
        if (count > most) {
            leading = group;
            most = count;
        }
    }
    // Nine Han characters and one Hiragana give a count of ten and a kana tally of one, hence
    // "ja".
    if (leading == japaneseOrChinese) {
        return kana > 0 ? "ja" : "zh";
    }
    // Without letters, leading is still the invalid code, which the table lacks.
    return languageOfScript(leading);
}

} // namespace quillon::NaturalLanguage
