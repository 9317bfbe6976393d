#pragma once

#include <string>
#include <string_view>

// The user messages of clean-up and voice edit, the same for every provider. Texts are inserted
// as they are: no escaping, no trimming.
namespace tarnwell::ChatMessages {

// "### RAW TEXT:", then the text between lines of three quotation marks; no line feed at the end.
std::string cleanUp(std::string_view spokenText);

// The original between lines of three quotation marks under "### TEXT TO EDIT:", a blank line,
// then "### EDIT INSTRUCTION:" and the instruction; no line feed at the end.
std::string edit(std::string_view original, std::string_view instruction);

} // namespace tarnwell::ChatMessages
