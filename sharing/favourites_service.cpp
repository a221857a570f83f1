/*
 * Forwards each call to the free function of the same name; the `zl::` is needed, since the bare
 * name would find the method itself and call it without end.
 */
#include "sharing/favourites_service.h"

#include "sharing/favourites.h"
#include "sharing/saved_hosts.h"

namespace zl {

void FavouritesService::SaveConnectedHosts() {
    zl::SaveConnectedHosts();
}

void FavouritesService::AddFavourite(const std::string& name, const std::string& address,
                                     const std::string& user, const std::string& password,
                                     bool rendezvous) {
    zl::AddFavourite(name, address, user, password, rendezvous);
}

void FavouritesService::SaveFavourites() {
    zl::SaveFavourites();
}

}  // namespace zl
