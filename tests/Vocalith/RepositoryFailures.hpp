/*
 * Pairs ways of breaking a fake model repository with predicates that recognise the resulting
 * exception, so one test body can run over the whole table. A test takes an entry, lets `arrange`
 * put the fake into its failing state, runs the operation against the endpoint that returns, and
 * hands the caught exception to `isExpected`. The state lives in the fake repository, so arranging
 * has to come before the operation under test.
 */
#pragma once

// Ways a hosted model repository fails, each with the error the
// model-repository client reports for it, for the engine operations that
// fetch through the client.

#include "Platform/Http/HttpError.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tests/Support/FakeModelRepository.hpp"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vocalith::testing {

struct RepositoryFailure {
    std::string name;
    // Makes the repository fail for an operation that needs `file`; returns
    // the endpoint to use.
    std::function<std::string(testsupport::FakeModelRepository&, const std::string& file)> arrange;
    std::function<bool(const std::exception&)> isExpected;
};

// Matches only when type, case and status all agree. The default status 0 is what transport
// failures are expected to carry, since no response status goes with them.
inline std::function<bool(const std::exception&)> isHttpError(platform::HttpError::Case kind, long status = 0)
{
    return [kind, status](const std::exception& error) {
        // The pointer form of dynamic_cast yields null for another exception type, so a wrong type
        // makes the predicate false instead of throwing std::bad_cast.
        const auto* http = dynamic_cast<const platform::HttpError*>(&error);
        return http != nullptr && http->kind() == kind && http->status() == status;
    };
}

inline std::function<bool(const std::exception&)> isRepositoryError(platform::ModelRepositoryError::Case kind)
{
    return [kind](const std::exception& error) {
        const auto* refusal = dynamic_cast<const platform::ModelRepositoryError*>(&error);
        return refusal != nullptr && refusal->kind() == kind;
    };
}

inline std::vector<RepositoryFailure> repositoryFailures()
{
    using Behaviour = testsupport::FakeModelRepository::Behaviour;
    using HttpCase = platform::HttpError::Case;
    using RepositoryCase = platform::ModelRepositoryError::Case;
    // Builds an `arrange` function for failures tied to the needed file. The inner lambda copies
    // `behaviour`, because it runs long after this call has returned.
    const auto misbehave = [](Behaviour behaviour) {
        return [behaviour](testsupport::FakeModelRepository& repository, const std::string& file) {
            repository.setBehaviour(file, behaviour);
            return repository.endpoint();
        };
    };
    return {
        {"listing fails with 500",
         [](testsupport::FakeModelRepository& repository, const std::string&) {
             repository.setListingStatus(500);
             return repository.endpoint();
         },
         isHttpError(HttpCase::badStatus, 500)},
        {"listing is not JSON",
         [](testsupport::FakeModelRepository& repository, const std::string&) {
             repository.setListingBody("<html>busy</html>");
             return repository.endpoint();
         },
         isRepositoryError(RepositoryCase::invalidListing)},
        {"listing names a file outside the repository",
         [](testsupport::FakeModelRepository& repository, const std::string&) {
             repository.addListedName("../../escaped.json");
             return repository.endpoint();
         },
         isRepositoryError(RepositoryCase::unsafeFileName)},
        {"file is missing (404)", misbehave(Behaviour::missing), isHttpError(HttpCase::badStatus, 404)},
        {"file fails with 500", misbehave(Behaviour::failing), isHttpError(HttpCase::badStatus, 500)},
        {"file is cut short", misbehave(Behaviour::truncated), isHttpError(HttpCase::transportFailed)},
        {"nothing listens at the endpoint",
         [](testsupport::FakeModelRepository&, const std::string&) {
             // The port is picked when `arrange` runs, not when the table is built; the fake
             // repository stays untouched.
             return "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort());
         },
         isHttpError(HttpCase::transportFailed)},
    };
}

} // namespace vocalith::testing
