/*
 * Drives a client against a fake repository and checks which file names it reports and which
 * listings, file names, repository ids and errors it turns away. The shared fixture fills the
 * repository, and each call to client() builds a new client over the same scratch cache, so state
 * carries over between calls only through that folder and the fake server. Failures of transport
 * surface as HttpError and failures of content as ModelRepositoryError, and the tests catch the
 * exact type and kind. Refusals are also checked by their side effects: request and download
 * counts on the server, and files left in the cache.
 */
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tests/Platform/ModelRepository/ModelRepositoryTestSupport.hpp"
#include "tests/Support/ScopedEnvironment.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing::filesBelow;
using testing::readFile;
using testing::RepositoryFixture;
using Behaviour = testsupport::FakeModelRepository::Behaviour;
using testsupport::ScopedEnvironment;

// Distinctive enough to be searched for in an error's text.
constexpr const char* secretToken = "hf_do_not_leak";

// RepositoryFixture is a base class, so its cache and repository already exist when the
// constructor body adds files.
class ModelRepositoryClientTest : public RepositoryFixture, public ::testing::Test {
protected:
    ModelRepositoryClientTest()
    {
        // Each file's content is its own name. The order matters: "tiny/" comes before "small/"
        // and ".gitattributes" comes last, so a client that sorted its result would fail the
        // listing test.
        for (const char* name : {"config.json", "tiny/model.bin", "tiny/sub/weights.bin", "small/model.bin", ".gitattributes"}) {
            repository.addFile(name, name);
        }
    }
};

TEST_F(ModelRepositoryClientTest, ListsNamesMatchingAnyPatternInListingOrder)
{
    const struct {
        std::vector<std::string> globs;
        std::vector<std::string> expected;
    } cases[] = {
        {{"config.json"}, {"config.json"}},
        // Without flags "*" crosses "/" and a leading "." needs no explicit match.
        {{"tiny/*"}, {"tiny/model.bin", "tiny/sub/weights.bin"}},
        {{"*"}, {"config.json", "tiny/model.bin", "tiny/sub/weights.bin", "small/model.bin", ".gitattributes"}},
        {{"*model.bin", "tiny/*"}, {"tiny/model.bin", "tiny/sub/weights.bin", "small/model.bin"}},
        {{"*.json", "*.json"}, {"config.json"}},
        {{"absent*"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client().getFilenames("owner/name", "main", c.globs), c.expected) << ::testing::PrintToString(c.globs);
}

TEST_F(ModelRepositoryClientTest, ListingFailuresPassOnAsHttpErrors)
{
    for (const int status : {404, 500}) {
        repository.setListingStatus(status);
        try {
            (void)client().getFilenames("owner/name", "main", {"*"});
            // FAIL returns from the test body, so a case that does not throw also skips the cases
            // after it.
            FAIL() << status;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), status);
        }
    }
}

TEST_F(ModelRepositoryClientTest, MalformedListingsAreRefused)
{
    // One case for each level of the expected shape: no JSON at all, an array at the top,
    // "siblings" that is no array, an entry without "rfilename", and an "rfilename" that is no
    // string.
    for (const char* body :
         {"not json", "[]", R"({"siblings": 3})", R"({"siblings": [{"name": "x"}]})", R"({"siblings": [{"rfilename": 1}]})"}) {
        repository.setListingBody(body);
        try {
            (void)client().getFilenames("owner/name", "main", {"*"});
            FAIL() << body;
        } catch (const ModelRepositoryError& error) {
            EXPECT_EQ(error.kind(), ModelRepositoryError::Case::invalidListing) << body;
        }
    }
}

TEST_F(ModelRepositoryClientTest, ListingOverThirtyTwoMegabytesIsRefused)
{
    // A single name of 33 * 1024 * 1024 bytes in otherwise well-formed JSON, so size is the first
    // thing wrong with it.
    std::string body = R"({"siblings": [{"rfilename": ")";
    body.append(33u * 1024 * 1024, 'a');
    body.append(R"("}]})");
    repository.setListingBody(std::move(body));
    try {
        (void)client().getFilenames("owner/name", "main", {"*"});
        FAIL();
    } catch (const HttpError& error) {
        // An HttpError, unlike the malformed listings: the body is cut off while it is being
        // received, before its content is judged.
        EXPECT_EQ(error.kind(), HttpError::Case::bodyTooLarge);
    }
}

TEST_F(ModelRepositoryClientTest, ListingWithAnEscapingNameIsRefusedAndNothingIsWritten)
{
    // A parent step at the start, an absolute path, a backslash separator, and a parent step that
    // climbs out only after entering a folder.
    for (const char* name : {"../evil.bin", "/abs.bin", "tiny\\win.bin", "tiny/../../evil.bin"}) {
        // A new server for each name, so that one bad name at a time is on trial. The cache is
        // shared, which lets the single check after the loop cover every case.
        testsupport::FakeModelRepository hostile;
        hostile.addFile("config.json", "{}");
        hostile.addFile(name, "payload");
        ModelRepositoryClient hostileClient(cache.path(), std::nullopt, hostile.endpoint());
        // The second pattern does not select the bad name, yet the snapshot must still fail: one
        // such name condemns the whole listing, whatever was asked for.
        for (const auto& glob : {std::string("*.bin"), std::string("config.json")}) {
            try {
                (void)hostileClient.snapshot("owner/name", "main", {glob});
                FAIL() << name;
            } catch (const ModelRepositoryError& error) {
                EXPECT_EQ(error.kind(), ModelRepositoryError::Case::unsafeFileName) << name;
                EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
            }
        }
        EXPECT_EQ(hostile.downloads(name), 0) << name;
    }
    // filesBelow reports regular files only, so an empty folder left behind would not show here.
    EXPECT_EQ(filesBelow(cache.path()), std::set<std::string>{});
}

// `count` components "a/a/.../a" of `length` bytes each, then "/f".
std::string deepName(std::size_t count, std::size_t length)
{
    // deepName(2, 1) gives "a/a/f". The result is count * (length + 1) + 1 bytes long and has
    // count folders above the file.
    std::string name;
    for (std::size_t i = 0; i < count; ++i) name.append(length, 'a').push_back('/');
    return name + "f";
}

TEST_F(ModelRepositoryClientTest, ListingWithANameTheFileSystemCannotHoldIsRefusedAndNothingIsWritten)
{
    // The first three cases need two names that cannot exist together: "m/a" would have to be a
    // file and a folder at once, and "m/./a" with "m//a/b" comes to the same once normalised. The
    // others break a limit with one name. The 250-byte file becomes 267 bytes as a temporary, with
    // a leading dot, ".download-" and six characters added, which is over 255. deepName(20, 250)
    // is 5021 bytes, over a PATH_MAX of 4096.
    const struct {
        const char* why;
        std::vector<std::string> names;
    } cases[] = {
        {"file and folder", {"m/a", "m/a/b"}},
        {"folder and file", {"m/a/b/c", "m/a/b"}},
        {"file and folder after normalisation", {"m/./a", "m//a/b"}},
        {"3000 levels", {deepName(3000, 1)}},
        {"65 levels", {deepName(65, 1)}},
        {"300-byte folder", {std::string(300, 'd') + "/f"}},
        {"300-byte file", {"m/" + std::string(300, 'f')}},
        // Fits NAME_MAX, but its temporary file's name does not.
        {"250-byte file", {"m/" + std::string(250, 'f')}},
        {"path over PATH_MAX", {deepName(20, 250)}},
    };
    for (const auto& c : cases) {
        testsupport::FakeModelRepository hostile;
        hostile.addFile("config.json", "{}");
        for (const std::string& name : c.names) hostile.addFile(name, "payload");
        ModelRepositoryClient hostileClient(cache.path(), std::nullopt, hostile.endpoint());
        // Asking for config.json alone must fail too, since the listing is judged as a whole
        // before anything is fetched.
        for (const auto& glob : {std::string("*"), std::string("config.json")}) {
            try {
                (void)hostileClient.snapshot("owner/name", "main", {glob});
                FAIL() << c.why;
            } catch (const ModelRepositoryError& error) {
                EXPECT_EQ(error.kind(), ModelRepositoryError::Case::unsafeFileName) << c.why;
            }
        }
        EXPECT_EQ(hostile.downloads("config.json"), 0) << c.why;
    }
    EXPECT_EQ(filesBelow(cache.path()), std::set<std::string>{});
}

TEST_F(ModelRepositoryClientTest, LongAndDeepNamesWithinTheLimitsArrive)
{
    // The accepted side of the same limits: a first folder of exactly 255 bytes, 60 more levels
    // below it, and a file name of 201 bytes, the "f" from deepName plus 200, which leaves room
    // for the temporary name's additions.
    const std::string name = std::string(255, 'd') + "/" + deepName(60, 1) + std::string(200, 'f');
    repository.addFile(name, "deep");
    EXPECT_EQ(readFile(client().snapshot("owner/name", "main", {name}) / name), "deep");
}

TEST_F(ModelRepositoryClientTest, RepositoryIdsThatAreNoPlainOwnerAndNameAreRefused)
{
    // Covers absent parts, an extra part, parent steps on either side, a space and a backslash.
    for (const char* repo : {"", "/", "owner/", "/name", "owner/name/extra", "../name", "owner/..", "own er/name", "owner\\name"}) {
        EXPECT_THROW((void)client().localRepoLocation(repo), ModelRepositoryError) << repo;
        EXPECT_THROW((void)client().getFilenames(repo, "main", {"*"}), ModelRepositoryError) << repo;
    }
    // An id without an owner is valid and gets a folder directly below "models".
    EXPECT_EQ(client().localRepoLocation("gpt2"), cache.path() / "models" / "gpt2");
    EXPECT_EQ(client().localRepoLocation("owner/name"), repoFolder());
    // The ids are refused before any connection is made, and working out a local folder needs
    // none.
    EXPECT_EQ(repository.requests(), 0);
}

TEST_F(ModelRepositoryClientTest, SendsTheTokenAndKeepsItOutOfErrors)
{
    (void)client(secretToken).getFilenames("owner/name", "main", {"*"});
    // back() is the latest request the server saw, here the listing just made.
    EXPECT_EQ(repository.authorizations().back(), std::string("Bearer ") + secretToken);

    // The listing still succeeds, so the error comes from the file's own request.
    repository.setBehaviour("config.json", Behaviour::missing);
    try {
        (void)client(secretToken).snapshot("owner/name", "main", {"config.json"});
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(std::string(error.what()).find(secretToken), std::string::npos);
    }
}

TEST_F(ModelRepositoryClientTest, WithoutATokenNoAuthorizationIsSent)
{
    (void)client().getFilenames("owner/name", "main", {"*"});
    // back() needs at least one recorded request, which the listing above provides.
    EXPECT_EQ(repository.authorizations().back(), "");
}

TEST_F(ModelRepositoryClientTest, OfflineListsAndSnapshotsTheLocalCopyWithoutTransfers)
{
    // Built while the cache is still empty and used again after the download below, so it has to
    // look at the folder on each call rather than once at construction.
    const ModelRepositoryClient offline = client(std::nullopt, true);
    // Offline, a repository without a local copy lists as empty, while a snapshot of it is an
    // error.
    EXPECT_EQ(offline.getFilenames("owner/name", "main", {"*"}), std::vector<std::string>{});
    try {
        (void)offline.snapshot("owner/name", "main", {"tiny/*"});
        FAIL();
    } catch (const ModelRepositoryError& error) {
        EXPECT_EQ(error.kind(), ModelRepositoryError::Case::offlineUnavailable);
    }
    EXPECT_EQ(repository.requests(), 0);

    (void)client().snapshot("owner/name", "main", {"tiny/*"});
    // The baseline for the last check: offline calls after this point must not raise it.
    const int online = repository.requests();
    EXPECT_EQ(offline.getFilenames("owner/name", "main", {"tiny/*", "small/*"}),
              (std::vector<std::string>{"tiny/model.bin", "tiny/sub/weights.bin"}));
    EXPECT_EQ(offline.snapshot("owner/name", "main", {"tiny/*"}), repoFolder());
    EXPECT_EQ(repository.requests(), online);
}

// Not among the suites run under ThreadSanitizer: its size is the point.
class ModelRepositoryLargeListingTest : public RepositoryFixture, public ::testing::Test {};

TEST_F(ModelRepositoryLargeListingTest, ListsEveryNameOfAThirtyMegabyteListingOnceInListingOrder)
{
    // A million names, the first 200,000 listed again at the end: what fits
    // the listing bound, which a duplicate check of quadratic cost takes
    // most of an hour to go through.
    std::vector<std::string> expected;
    // Names run from "m/0" to "m/999999", all distinct, in the order they must come back.
    for (int i = 0; i < 1'000'000; ++i) expected.push_back("m/" + std::to_string(i));
    std::string body = R"({"siblings":[)";
    // The index wraps at a million, so entry 1,000,000 is "m/0" again. An entry takes about 25
    // bytes with its comma, which puts 1.2 million of them near 30 million bytes.
    for (std::size_t i = 0; i < expected.size() + 200'000; ++i) {
        body.append(i == 0 ? "" : ",").append(R"({"rfilename":")").append(expected[i % expected.size()]).append(R"("})");
    }
    body.append("]}");
    // Were the body over the bound, the client would refuse it for its size and the duplicate
    // check would never run.
    ASSERT_LT(body.size(), HttpRequest::defaultMaxBodyBytes);
    repository.setListingBody(std::move(body));
    EXPECT_EQ(client().getFilenames("owner/name", "main", {"*"}), expected);
}

TEST(ModelRepositoryClientDefaultsTest, DownloadBaseFollowsTheCacheHome)
{
    {
        // The variable is read when the default is asked for, both by the static function and by a
        // client built without arguments.
        const ScopedEnvironment cacheHome("XDG_CACHE_HOME", "/tmp/velmora-cache-home");
        EXPECT_EQ(ModelRepositoryClient::defaultDownloadBase(), fs::path("/tmp/velmora-cache-home/velmora/models"));
        EXPECT_EQ(ModelRepositoryClient().downloadBase(), fs::path("/tmp/velmora-cache-home/velmora/models"));
    }
    {
        // A relative cache home is ignored.
        const ScopedEnvironment cacheHome("XDG_CACHE_HOME", "relative");
        // HOME is set as well because the fallback is built from it, which keeps the expected path
        // independent of the machine.
        const ScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(ModelRepositoryClient::defaultDownloadBase(), fs::path("/home/someone/.cache/velmora/models"));
    }
    EXPECT_EQ(ModelRepositoryClient().endpoint(), "https://huggingface.co");
}

} // namespace
} // namespace platform
