/*
 * Supplies the language-name table, the set of codes drawn from it, and a built-in table matching
 * device identifiers to model folders. Two lookups rest on the two tables: languageCodes() walks
 * languages(), and knownModels() asks fallbackModelSupportConfig(), so a first call to either also
 * builds the table beneath it. The device rows are put together by the helpers in the unnamed
 * namespace and passed by value into the support config. Callers need no set-up call and no
 * particular order, because each function-local static is initialised when control first reaches
 * it.
 */
#include "Quillon/Utilities/Constants.hpp"

#include "Quillon/Core/Models/ModelSupportConfig.hpp"

namespace quillon::Constants {
namespace {

// Taking plain C strings lets a row nest its folder list in braces without the compiler having to
// guess which constructor the inner braces mean.
std::vector<std::string> folders(std::initializer_list<const char*> names)
{
    // Pointers to C strings do not convert to std::string, so these braces select the vector's
    // iterator-range constructor and give one string per name, not a vector of two elements.
    return {names.begin(), names.end()};
}

// Rows 2 and 6 share this list.
std::vector<std::string> phoneModels()
{
    // Each large model here carries a size suffix such as _949MB; the unsuffixed large folders
    // appear only in rows 3 and 4. Every call returns a fresh vector, so the two rows own separate
    // copies.
    return folders({"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                    "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2_949MB",
                    "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3_947MB",
                    "openai_whisper-large-v3_turbo_954MB", "distil-whisper_distil-large-v3_594MB",
                    "distil-whisper_distil-large-v3_turbo_600MB", "openai_whisper-large-v3-v20240930_626MB",
                    "openai_whisper-large-v3-v20240930_turbo_632MB"});
}

// Row order matters to a reader that compares by prefix and takes the first hit, because some
// identifiers begin with others. "iPad16,1" in row 2 also starts with "iPad16" from row 4, and
// "iPad13,16" in row 3 starts with "iPad13,1" from row 5. In each such pair across rows the longer
// identifier stands in the earlier row; keep it so when adding or moving devices.
std::vector<DeviceSupport> builtInRows()
{
    // In each row the single folder named first is also in the folder list after it; change both
    // together. Row 4 holds 22 folders, among them every folder of the other rows.
    return {
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         {"openai_whisper-tiny",
          folders({"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny", "openai_whisper-tiny.en"}),
          {}}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         {"openai_whisper-base", phoneModels(), {}}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
          "MacBookAir10,1", "Macmini9,1",     "iMac21,1",       "iMac21,2",       "Mac13",
          "iPad13,4",       "iPad13,5",       "iPad13,6",       "iPad13,7",       "iPad13,8",
          "iPad13,9",       "iPad13,10",      "iPad13,11",      "iPad13,16",      "iPad13,17"},
         {"openai_whisper-large-v3-v20240930_626MB",
          folders({"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                   "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2",
                   "openai_whisper-large-v2_949MB", "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                   "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                   "openai_whisper-large-v3-v20240930_626MB"}),
          {}}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
          "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
         {"openai_whisper-large-v3-v20240930",
          folders({"openai_whisper-tiny",
                   "openai_whisper-tiny.en",
                   "openai_whisper-base",
                   "openai_whisper-base.en",
                   "openai_whisper-small",
                   "openai_whisper-small.en",
                   "openai_whisper-large-v2",
                   "openai_whisper-large-v2_949MB",
                   "openai_whisper-large-v2_turbo",
                   "openai_whisper-large-v2_turbo_955MB",
                   "openai_whisper-large-v3",
                   "openai_whisper-large-v3_947MB",
                   "openai_whisper-large-v3_turbo",
                   "openai_whisper-large-v3_turbo_954MB",
                   "distil-whisper_distil-large-v3",
                   "distil-whisper_distil-large-v3_594MB",
                   "distil-whisper_distil-large-v3_turbo",
                   "distil-whisper_distil-large-v3_turbo_600MB",
                   "openai_whisper-large-v3-v20240930",
                   "openai_whisper-large-v3-v20240930_turbo",
                   "openai_whisper-large-v3-v20240930_626MB",
                   "openai_whisper-large-v3-v20240930_turbo_632MB"}),
          {}}},
        {"A14",
         {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
         {"openai_whisper-base",
          folders({"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                   "openai_whisper-small", "openai_whisper-small.en"}),
          {}}},
        {"A15", {"iPhone14", "iPad14,1", "iPad14,2"}, {"openai_whisper-base", phoneModels(), {}}},
    };
}

} // namespace

// Keys match exactly, so "English" is not found while "english" gives "en". Going from code to
// name is ambiguous: "ro" belongs to "moldavian", "moldovan" and "romanian", and a walk meets them
// in that alphabetical order, not in the order written below.
const std::map<std::string, std::string>& languages()
{
    // A name entered twice would leave one pair and raise no error, so check for an existing key
    // before adding one.
    static const std::map<std::string, std::string> table{
        {"english", "en"},
        {"chinese", "zh"},
        {"german", "de"},
        {"spanish", "es"},
        {"russian", "ru"},
        {"korean", "ko"},
        {"french", "fr"},
        {"japanese", "ja"},
        {"portuguese", "pt"},
        {"turkish", "tr"},
        {"polish", "pl"},
        {"catalan", "ca"},
        {"dutch", "nl"},
        {"arabic", "ar"},
        {"swedish", "sv"},
        {"italian", "it"},
        {"indonesian", "id"},
        {"hindi", "hi"},
        {"finnish", "fi"},
        {"vietnamese", "vi"},
        {"hebrew", "he"},
        {"ukrainian", "uk"},
        {"greek", "el"},
        {"malay", "ms"},
        {"czech", "cs"},
        {"romanian", "ro"},
        {"danish", "da"},
        {"hungarian", "hu"},
        {"tamil", "ta"},
        {"norwegian", "no"},
        {"thai", "th"},
        {"urdu", "ur"},
        {"croatian", "hr"},
        {"bulgarian", "bg"},
        {"lithuanian", "lt"},
        {"latin", "la"},
        {"maori", "mi"},
        {"malayalam", "ml"},
        {"welsh", "cy"},
        {"slovak", "sk"},
        {"telugu", "te"},
        {"persian", "fa"},
        {"latvian", "lv"},
        {"bengali", "bn"},
        {"serbian", "sr"},
        {"azerbaijani", "az"},
        {"slovenian", "sl"},
        {"kannada", "kn"},
        {"estonian", "et"},
        {"macedonian", "mk"},
        {"breton", "br"},
        {"basque", "eu"},
        {"icelandic", "is"},
        {"armenian", "hy"},
        {"nepali", "ne"},
        {"mongolian", "mn"},
        {"bosnian", "bs"},
        {"kazakh", "kk"},
        {"albanian", "sq"},
        {"swahili", "sw"},
        {"galician", "gl"},
        {"marathi", "mr"},
        {"punjabi", "pa"},
        {"sinhala", "si"},
        {"khmer", "km"},
        {"shona", "sn"},
        {"yoruba", "yo"},
        {"somali", "so"},
        {"afrikaans", "af"},
        {"occitan", "oc"},
        {"georgian", "ka"},
        {"belarusian", "be"},
        {"tajik", "tg"},
        {"sindhi", "sd"},
        {"gujarati", "gu"},
        {"amharic", "am"},
        {"yiddish", "yi"},
        {"lao", "lo"},
        {"uzbek", "uz"},
        {"faroese", "fo"},
        {"haitian creole", "ht"},
        {"pashto", "ps"},
        {"turkmen", "tk"},
        {"nynorsk", "nn"},
        {"maltese", "mt"},
        {"sanskrit", "sa"},
        {"luxembourgish", "lb"},
        {"myanmar", "my"},
        {"tibetan", "bo"},
        {"tagalog", "tl"},
        {"malagasy", "mg"},
        {"assamese", "as"},
        {"tatar", "tt"},
        {"hawaiian", "haw"},
        {"lingala", "ln"},
        {"hausa", "ha"},
        {"bashkir", "ba"},
        {"javanese", "jw"},
        {"sundanese", "su"},
        {"cantonese", "yue"},
        // Aliases.
        {"burmese", "my"},
        {"valencian", "ca"},
        {"flemish", "nl"},
        {"haitian", "ht"},
        {"letzeburgesch", "lb"},
        {"pushto", "ps"},
        {"panjabi", "pa"},
        {"moldavian", "ro"},
        {"moldovan", "ro"},
        {"sinhalese", "si"},
        {"castilian", "es"},
        {"mandarin", "zh"},
    };
    return table;
}

// Codes are not all two letters long: "haw" and "yue" have three.
const std::set<std::string>& languageCodes()
{
    // The lambda runs once, inside the static's initialisation, so no caller sees a half-filled
    // set.
    static const std::set<std::string> codes = [] {
        std::set<std::string> values;
        for (const auto& [name, code] : languages()) {
            // The set drops repeats: "spanish" and "castilian" both give "es", which is kept once.
            // The 12 aliases all reuse codes of the main names, so 112 inserts leave 100 codes.
            values.insert(code);
        }
        return values;
    }();
    return codes;
}

const ModelSupportConfig& fallbackModelSupportConfig()
{
    // The repository name is a string_view, which does not convert to std::string implicitly,
    // hence the explicit copy.
    static const ModelSupportConfig table(std::string(fallbackRepoName), "0.4", builtInRows(), false);
    return table;
}

const std::vector<std::string>& knownModels()
{
    // Reflects the built-in rows alone; a support config made elsewhere does not change this list.
    return fallbackModelSupportConfig().knownModels();
}

} // namespace quillon::Constants
