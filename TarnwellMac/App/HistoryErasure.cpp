#include "TarnwellMac/App/HistoryErasure.hpp"

#include "Platform/Foundation/Console.hpp"
#include "TarnwellMac/App/AudioStorage.hpp"


namespace tarnwell::HistoryErasure {

std::function<void()> setRecordingsAside()
{
    AudioStorage::setAllAside();
    return [] {
        if (!AudioStorage::putAllBack()) {
            platform::Console::write("[AudioStorage] Some recordings could not be put back after a failed deletion; "
                                     "the next start finishes the deletion");
        }
    };
}

void removeCopies(DatabaseManager& db)
{
    db.purgeDeletedCopies();
    AudioStorage::removeAllSetAside();
}

} // namespace tarnwell::HistoryErasure
