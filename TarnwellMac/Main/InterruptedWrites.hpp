#pragma once

#include "Platform/Foundation/Env.hpp"

// What saves killed before their rename left in the application's folders.
namespace tarnwell::InterruptedWrites {

// Removes the temporary files of interrupted atomic writes (platform::AtomicFile) from every folder
// the application writes that way outside its recordings: the data folder (secrets, the secret
// store's choice, the vocabulary draft, the prompt cache), the settings folder and the speech
// models' download base. Such a file may hold every secret of a save, the key being saved
// included. Run once at start, while no save runs; writes the count to the log. Files that cannot
// be removed are left.
void removeLeftovers(const platform::Env& env);

} // namespace tarnwell::InterruptedWrites
