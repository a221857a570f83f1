#pragma once

#include "core/seams/not_built.h"

namespace zl {

// The favourites and the hosts connected at quit, as the scripting suite and quit save them.
// Connecting to hosts is not part of this program yet: the rest keeps its not-built answers.
class FavouritesService : public NotBuiltRemoteHosts {
  public:
    void SaveConnectedHosts() override;
    void AddFavourite(const std::string& name, const std::string& address, const std::string& user,
                      const std::string& password, bool rendezvous) override;
    void SaveFavourites() override;
};

}  // namespace zl
