#include "sharing/sharing_preferences_service.h"

#include "sharing/favourites.h"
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

// The folder for received files is resolved by the transfer server, which is not part of
// this program yet.
void SharingPreferencesService::SetIncomingFolderAlias(const std::optional<Bytes>& /*alias*/) {}

}  // namespace zl
