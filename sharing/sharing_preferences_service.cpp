#include "sharing/sharing_preferences_service.h"

#include "core/file_helpers.h"
#include "sharing/favourites.h"
#include "sharing/received_file_store.h"
#include "sharing/sharing_users.h"

namespace zl {

// The accounts are read from gSharingUsers whenever they are needed: nothing is kept here.
void SharingPreferencesService::SharingUsersLoaded(const Dictionary& /*users*/) {}

Dictionary SharingPreferencesService::LoadSharingUsers(const Value& users) {
    return zl::LoadSharingUsers(users);
}

Dictionary SharingPreferencesService::CopyUsersForPrefs(const Dictionary& users) {
    return zl::CopyUsersForPrefs(users);
}

void SharingPreferencesService::LoadFavourites(const Value& favourites) {
    zl::LoadFavourites(favourites);
}

// Called inside gIncomingFolderLock; only resolves, so loading the preferences makes no folder.
void SharingPreferencesService::SetIncomingFolderAlias(const std::optional<Bytes>& alias) {
    gIncomingFolderAlias = alias ? FileRefFromData(*alias) : std::nullopt;
    std::filesystem::path folder;
    GetIncomingFolder(folder, false);
}

}  // namespace zl
