/*
 * Gathers the folders that atomic writers save into, sweeps each for the temporary files of
 * interrupted writes, and logs one total.
 */
#include "TarnwellMac/Main/InterruptedWrites.hpp"

#include "Platform/Foundation/AtomicFile.hpp"
#include "Platform/Foundation/Console.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellMac/UI/Stats/VocabularyDraft.hpp"

#include <filesystem>
#include <set>

namespace tarnwell::InterruptedWrites {

// Three of the writers name a file, hence parent_path(); the other two name the folder itself. The
// set keeps equal paths once, so a folder shared by several writers is swept a single time.
void removeLeftovers(const platform::Env& env)
{
    // Each from its writer's own path, so that a folder a writer moves is still cleaned.
    const std::set<std::filesystem::path> folders{
        platform::defaultFallbackFile(env).parent_path(),
        VocabularyDraft::defaultFile(env).parent_path(),
        PromptConfigManager::defaultCacheFile(env).parent_path(),
        platform::UserDefaults::defaultFolder(env),
        WhisperModelFolder::downloadBase(platform::Paths::applicationSupport(env)),
    };
    int removed = 0;
    for (const auto& folder : folders) removed += platform::AtomicFile::removeInterruptedWrites(folder);
    // A start that finds nothing to remove logs nothing; sweeps that return 2, 0 and 1 give one
    // line with 3.
    if (removed > 0) {
        platform::Console::print("[App] Removed %d unfinished saved file(s) an interruption left", removed);
    }
}

} // namespace tarnwell::InterruptedWrites
