/*
 * Passes the engine's two model requests on to the free functions of ModelDownloading. It keeps no
 * state between calls, so the recommendation and the download are independent and need no order.
 */
#include "Vocalith/ModelRepositoryModelFetcher.hpp"

#include "Vocalith/ModelDownloading.hpp"

namespace vocalith {

std::string ModelRepositoryModelFetcher::recommendedModel(const std::string& repository,
                                                          const std::optional<std::filesystem::path>& downloadBase,
                                                          const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                          const std::string& endpoint)
{
    // Of the row found only the default model is returned. A table that cannot be fetched still
    // gives a name, taken from the built-in table.
    return ModelDownloading::recommendedRemoteModels(repository, downloadBase, token, remoteConfigName, endpoint).defaultModel;
}

std::filesystem::path ModelRepositoryModelFetcher::download(const std::string& variant,
                                                            const std::optional<std::filesystem::path>& downloadBase,
                                                            bool useBackgroundSession, const std::string& repository,
                                                            const std::optional<std::string>& token, const std::string& endpoint,
                                                            std::stop_token stop)
{
    // The empty braces are the progress callback, so a download made this way reports no progress.
    return ModelDownloading::download(variant, downloadBase, useBackgroundSession, repository, token, endpoint, {}, std::move(stop));
}

} // namespace vocalith
