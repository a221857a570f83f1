#pragma once

#include "core/seams/sharing.h"

namespace zl {

// The accounts and favourites as loading and saving the preferences reach them: their
// passwords live in the keychain, never in the preference file.
class SharingPreferencesService : public SharingPreferences {
  public:
    void SharingUsersLoaded(const Dictionary& users) override;
    Dictionary LoadSharingUsers(const Value& users) override;
    Dictionary CopyUsersForPrefs(const Dictionary& users) override;
    void LoadFavourites(const Value& favourites) override;
    void SetIncomingFolderAlias(const std::optional<Bytes>& alias) override;
};

}  // namespace zl
