/*
 * Tests how CustomSchemeService rewrites a hand-off link from a web page into one another app
 * opens, and reads the web URL back from the link that app returns. preprocessUri takes successurl
 * and failureurl from the link's query and replaces them with return links under the host app's
 * bundle identifier in lower case. Each return link carries its web URL in a url item, and the
 * target scheme is chosen as well. postProcessUri reads that url item back. The fixture's service
 * uses the simulated device's bundle identifier; serviceFor builds one over a copied platform with
 * another identifier.
 */
#include "service/CustomSchemeService.hpp"

#include "core/Url.hpp"
#include "support/PlainQueryReader.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tavrin {
namespace {

using test::readQuery;

// First item with that name, decoded by readQuery; a missing item fails the test and gives an
// empty string.
std::string itemOf(const std::string& url, const std::string& name) {
    for (auto& [n, v] : readQuery(url))
        if (n == name) return v;
    ADD_FAILURE() << "no item " << name << " in " << url;
    return {};
}

class CustomSchemeServiceTest : public test::SimDeviceTest {
protected:
    /// A service for a host app with another bundle identifier.
    std::shared_ptr<CustomSchemeService> serviceFor(const std::string& bundleIdentifier) {
        // Copies the platform so that only the app bundle differs from the fixture's device.
        auto copy = std::make_shared<platform::Platform>(*device.platform);
        copy->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), bundleIdentifier);
        return std::make_shared<CustomSchemeService>(copy);
    }

    CustomSchemeService service{device.platform};  // bundle id "com.tavrin.demo"
};

TEST_F(CustomSchemeServiceTest, RewritesBothReturnUrlsUnderTheBundleIdentifier) {
    test::LogCapture log;
    // successurl holds an encoded web URL with its own query, and the link has a fragment; both
    // must come through the rewrite.
    const std::string link =
        "uaepass://uaepass.ae/idshare/authorize?client_id=abc&successurl=https%3A%2F%2Fflow.test%2Fok%3Fs%3D1"
        "&failureurl=https%3A%2F%2Fflow.test%2Fko#frag";
    auto model = service.preprocessUri(link);
    ASSERT_TRUE(model);
    // initialUri is the link unchanged, while successLink and failureLink are the decoded values.
    EXPECT_EQ(model->initialUri, link);
    EXPECT_EQ(model->successLink, "https://flow.test/ok?s=1");
    EXPECT_EQ(model->failureLink, "https://flow.test/ko");
    EXPECT_EQ(model->scheme, "uaepass");

    // Only the scheme and the query change.
    auto rewritten = parseUrl(model->appToAppUri);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->scheme(), "uaepass");
    EXPECT_EQ(rewritten->encoded_host(), "uaepass.ae");
    EXPECT_EQ(rewritten->encoded_path(), "/idshare/authorize");
    EXPECT_EQ(rewritten->encoded_fragment(), "frag");

    // Items other than the two return URLs pass through unchanged.
    EXPECT_EQ(itemOf(model->appToAppUri, "client_id"), "abc");
    // The web URL is encoded with all but letters, marks and numbers escaped, so even '.' becomes
    // %2E.
    EXPECT_EQ(itemOf(model->appToAppUri, "successurl"),
              "com.tavrin.demo:/uaepass/success?url=https%3A%2F%2Fflow%2Etest%2Fok%3Fs%3D1");
    EXPECT_EQ(itemOf(model->appToAppUri, "failureurl"), "com.tavrin.demo:/uaepass/failure?url=https%3A%2F%2Fflow%2Etest%2Fko");
    // The return URL travels encoded twice in the rewritten link.
    EXPECT_NE(model->appToAppUri.find("url%3Dhttps%253A%252F%252Fflow%252Etest"), std::string::npos)
        << model->appToAppUri;

    EXPECT_EQ(log.lines().front(), "Pre process url called");
    EXPECT_TRUE(log.contains("Success link -> https:%2F%2Fflow.test%2Fok%3Fs=1")) << ::testing::PrintToString(log.lines());
}

TEST_F(CustomSchemeServiceTest, RefusesLinksThatAreNoHandOff) {
    const std::string query = "?successurl=https%3A%2F%2Fa.test&failureurl=https%3A%2F%2Fb.test";
    // A hand-off needs the exact scheme in lower case, a query with both successurl and
    // failureurl, and text that parses as a URL; an absent link is refused too.
    struct Case {
        const char* name;
        std::optional<std::string> link;
    } cases[] = {
        {"no URL given", std::nullopt},
        {"a web link", "https://uaepass.ae/x" + query},
        {"scheme longer than uaepass (passes the prefix, fails the scheme)", "uaepassx://x" + query},
        {"scheme in capitals", "UAEPASS://x" + query},
        {"no query", "uaepass://x/y"},
        {"successurl missing", "uaepass://x?failureurl=b"},
        {"failureurl missing", "uaepass://x?successurl=a"},
        {"text that is no URL", "uaepass://x y?successurl=a&failureurl=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(service.preprocessUri(c.link));
    }
}

TEST_F(CustomSchemeServiceTest, ABundleIdentifierThatCannotBeASchemeGivesNoHandOff) {
    // An empty identifier, one starting with a digit and one with a space cannot be a URL scheme,
    // so no hand-off is made.
    for (const std::string id : {"", "1password.app", "com tavrin"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(serviceFor(id)->preprocessUri("uaepass://x?successurl=a&failureurl=b"));
    }
    // A valid identifier with capitals and '-' is used lower-cased.
    auto model = serviceFor("org.example.Wallet-2")->preprocessUri("uaepass://x?successurl=a&failureurl=b");
    ASSERT_TRUE(model);
    EXPECT_EQ(itemOf(model->appToAppUri, "successurl"), "org.example.wallet-2:/uaepass/success?url=a");
}

// A desktop looks the handler of a scheme up in lower case (GIO's
// x-scheme-handler/<scheme>): a return link under "org.example.MyHost", the
// usual style of a GTK application id, would reach no app. So the return
// links carry the identifier in lower case, and the app takes a link under
// its identifier in any letter case as its own.
TEST_F(CustomSchemeServiceTest, ReturnLinksCarryTheBundleIdentifierInLowerCase) {
    struct Case {
        std::string bundleIdentifier;
        std::string scheme;
    } cases[] = {
        {"com.tavrin.demo", "com.tavrin.demo"},
        {"org.example.MyHost", "org.example.myhost"},
        {"ORG.EXAMPLE.HOST+2", "org.example.host+2"},
    };
    const std::string link = "uaepass://x?successurl=https%3A%2F%2Fflow.test%2Fok&failureurl=https%3A%2F%2Fflow.test%2Fko";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleIdentifier);
        auto service = serviceFor(c.bundleIdentifier);
        auto model = service->preprocessUri(link);
        ASSERT_TRUE(model);
        const std::string success = itemOf(model->appToAppUri, "successurl");
        const std::string failure = itemOf(model->appToAppUri, "failureurl");
        EXPECT_EQ(success, c.scheme + ":/uaepass/success?url=https%3A%2F%2Fflow%2Etest%2Fok");
        EXPECT_EQ(failure, c.scheme + ":/uaepass/failure?url=https%3A%2F%2Fflow%2Etest%2Fko");
        // Each return link is recognised as the app's own and reads back to the web URL.
        EXPECT_TRUE(CustomSchemeService::isReturnLinkOf(success, service->getPackageInfo()));
        EXPECT_EQ(service->postProcessUri(success), "https://flow.test/ok");
    }
}

// The whole scheme must equal the identifier ignoring case: a longer or shorter scheme, a web link
// naming it as host, or an empty identifier gives false.
TEST(ReturnLinkTest, AReturnLinkIsOneUnderTheBundleIdentifierInAnyLetterCase) {
    struct Case {
        const char* name;
        std::string link;
        std::string bundleIdentifier;
        bool returnLink;
    } cases[] = {
        {"as written", "org.example.MyHost:/uaepass/success?url=a", "org.example.MyHost", true},
        {"in lower case, as the SDK writes it", "org.example.myhost:/uaepass/success?url=a", "org.example.MyHost", true},
        {"in capitals", "ORG.EXAMPLE.MYHOST:/uaepass/failure?url=a", "org.example.MyHost", true},
        {"mixed, for a lower-case identifier", "Com.Tavrin.Demo:/uaepass", "com.tavrin.demo", true},
        {"another app's, longer", "org.example.myhost2:/uaepass/success?url=a", "org.example.MyHost", false},
        {"another app's, shorter", "org.example:/uaepass/success?url=a", "org.example.MyHost", false},
        {"a web link naming the identifier as host", "https://org.example.myhost/x", "org.example.MyHost", false},
        {"an app without an identifier", ":/uaepass/success?url=a", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CustomSchemeService::isReturnLinkOf(c.link, c.bundleIdentifier), c.returnLink);
    }
}

TEST_F(CustomSchemeServiceTest, TheStagingMarkerAloneChoosesTheStagingApp) {
    struct Case {
        const char* name;
        std::string link;
        std::string scheme;
    } cases[] = {
        {"staging scheme without the marker", "uaepassstg://x?successurl=a&failureurl=b", "uaepass"},
        {"marker encoded inside successurl",
         "uaepass://x?successurl=https%3A%2F%2Fa.test%3FrelyingParty%3Dsandbox_stage&failureurl=b", "uaepassstg"},
        {"marker encoded in the path", "uaepass://x/relyingParty%3Dsandbox_stage?successurl=a&failureurl=b",
         "uaepassstg"},
        {"marker written unencoded as an item", "uaepass://x?relyingParty=sandbox_stage&successurl=a&failureurl=b",
         "uaepass"},
    };
    // The target scheme follows only from the marker appearing encoded somewhere in the link; the
    // incoming staging scheme alone does not count, and neither does an unencoded marker item.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = service.preprocessUri(c.link);
        ASSERT_TRUE(model);
        EXPECT_EQ(parseUrl(model->appToAppUri)->scheme(), c.scheme);
        // model->scheme still records the incoming scheme, whatever target was chosen.
        EXPECT_EQ(model->scheme, parseUrl(c.link)->scheme());
    }
}

TEST_F(CustomSchemeServiceTest, RewrittenQueryHoldsEachNameOnceValuelessItemsWithEquals) {
    // A valueless item, a successurl without a value, a repeated name and an empty value in one
    // query.
    auto model = service.preprocessUri("uaepass://x?flag&successurl&a=1&failureurl=f&a=2&empty=");
    ASSERT_TRUE(model);
    // A successurl without a value gives an empty success link and a return link with an empty url
    // item.
    EXPECT_EQ(model->successLink, "");
    auto items = readQuery(model->appToAppUri);
    std::map<std::string, std::string> byName(items.begin(), items.end());
    EXPECT_EQ(items.size(), byName.size()) << "each name once: " << model->appToAppUri;
    EXPECT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["flag"], "");
    // A valueless item is written back with '=', so flag becomes flag=.
    EXPECT_NE(model->appToAppUri.find("flag="), std::string::npos) << model->appToAppUri;
    EXPECT_EQ(byName["a"], "2") << "a repeated name keeps its last value";
    EXPECT_EQ(byName["empty"], "");
    EXPECT_EQ(byName["successurl"], "com.tavrin.demo:/uaepass/success?url=");
    EXPECT_EQ(byName["failureurl"], "com.tavrin.demo:/uaepass/failure?url=f");
}

// Unreserved ASCII punctuation is escaped too; non-ASCII letters, digits and combining marks stay
// as UTF-8, while symbols, emoji and invalid bytes are escaped byte by byte.
TEST_F(CustomSchemeServiceTest, ReturnUrlEncodingKeepsOnlyLettersMarksAndNumbers) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"https://a.b/c?d=e&f", "https%3A%2F%2Fa%2Eb%2Fc%3Fd%3De%26f"},
        {"-._~ +%", "%2D%2E%5F%7E%20%2B%25"},
        {"Zürich٣é", "Zürich٣é"},  // letters, an Arabic-Indic digit, a combining mark
        {"€ 😀", "%E2%82%AC%20%F0%9F%98%80"},
        {std::string("a\xFF") + "b", "a%FFb"},
    };
    for (const auto& c : cases) EXPECT_EQ(CustomSchemeService::encodeReturnUrl(c.in), c.out) << c.in;
}

TEST_F(CustomSchemeServiceTest, PostProcessReadsTheCarriedUrl) {
    struct Case {
        const char* name;
        std::string link;
        std::optional<std::string> result;
    } cases[] = {
        {"carried URL", "com.tavrin.demo:/uaepass/success?url=https%3A%2F%2Fa%2Etest%2Fp%3Fq%3D1",
         "https://a.test/p?q=1"},
        {"first url item wins", "b:/x?url=https%3A%2F%2Fone&url=https%3A%2F%2Ftwo", "https://one"},
        {"no url item: the link itself", "com.tavrin.demo:/uaepass/success?other=1",
         "com.tavrin.demo:/uaepass/success?other=1"},
        {"no query: the link itself", "com.tavrin.demo:/uaepass", "com.tavrin.demo:/uaepass"},
        {"url item without a value: the link itself", "b:/x?url", "b:/x?url"},
        {"text that is no URL", "b:/x y?url=a", std::nullopt},
        {"carried value that is no URL", "b:/x?url=a%20b", std::nullopt},
    };
    // The first url item's decoded value wins; with no url item, no query or a valueless url the
    // link itself comes back, and text or a carried value that does not parse gives nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service.postProcessUri(c.link), c.result);
    }
}

TEST_F(CustomSchemeServiceTest, PackageInfoIsTheBundleIdentifier) {
    // The bundle identifier is returned as given, including when it is empty.
    EXPECT_EQ(service.getPackageInfo(), "com.tavrin.demo");
    EXPECT_EQ(serviceFor("")->getPackageInfo(), "");
}

// nullopt with no query or unparsable text, an empty map for a bare '?'. Values are
// percent-decoded with '+' kept as '+', and a valueless item maps to ''. A repeated name keeps its
// first position but takes its last value.
TEST(QueryParametersTest, MapsNamesToDecodedValues) {
    EXPECT_FALSE(queryParameters("https://a.test/p"));
    EXPECT_FALSE(queryParameters("no url"));
    auto empty = queryParameters("https://a.test/p?");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    auto map = queryParameters("x:/p?a=1&b&a=%C3%A9+%26&c=");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(*map->find("a"), "é+&");
    EXPECT_EQ(*map->find("b"), "");
    EXPECT_EQ(*map->find("c"), "");
    EXPECT_EQ(map->begin()->first, "a") << "a repeated name stays at its first place";
}

// --- the recovery property ------------------------------------------------

/// Web URLs with paths, queries, percent-escapes, reserved characters and
/// text past ASCII, valid as URLs.
class WebUrlGenerator {
public:
    // Seeded, so each run generates the same sequence of URLs.
    explicit WebUrlGenerator(unsigned seed) : random_(seed) {}

    // Scheme and host come from fixed lists, including a port, an IPv6 literal and a punycode
    // host. Then come zero to four path pieces, an optional query of one to five items that may
    // have values, and an optional fragment.
    std::string next() {
        std::string url = pick({"https://", "http://"});
        url += pick({"flow.test", "a.b.example", "127.0.0.1:8443", "xn--bcher-kva.test", "[::1]:80"});
        for (int i = 0, n = count(4); i < n; ++i) url += "/" + piece(false);
        if (coin()) {
            url += "?";
            for (int i = 0, n = count(4) + 1; i < n; ++i) {
                if (i) url += "&";
                url += piece(true);
                if (coin()) url += "=" + piece(true);
            }
        }
        if (coin()) url += "#" + piece(true);
        return url;
    }

private:
    // One to seven atoms of letters, sub-delimiters, percent-escapes, raw non-ASCII text and a
    // combining mark; in a query each atom is one of '/', '?', '=' or '&' with chance one in four.
    std::string piece(bool inQuery) {
        static const std::vector<std::string> atoms = {
            "a", "Z", "9", "-", ".", "_", "~", "!", "$", "'", "(", ")", "*", "+", ",", ";", ":", "@",
            "%20", "%25", "%2F", "%3D", "%26", "%E2%82%AC", "%41", "é", "中文", "😀", "ß", "\u0301", "٣"};
        static const std::vector<std::string> queryAtoms = {"/", "?", "=", "&"};
        std::string out;
        for (int i = 0, n = count(6) + 1; i < n; ++i) {
            if (inQuery && coin() && coin()) out += queryAtoms[index(queryAtoms.size())];
            else out += atoms[index(atoms.size())];
        }
        return out;
    }
    std::string pick(std::initializer_list<const char*> options) {
        return *(options.begin() + index(options.size()));
    }
    // Uniform index in [0, n-1]; n must not be zero.
    std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    // max is inclusive: count(4) gives 0 to 4.
    int count(int max) { return std::uniform_int_distribution<int>(0, max)(random_); }
    bool coin() { return std::bernoulli_distribution(0.5)(random_); }

    std::mt19937 random_;
};

TEST_F(CustomSchemeServiceTest, TheReturnLinkGivesBackExactlyTheWebUrl) {
    test::LogCapture quiet;
    // A fixed seed keeps all 2000 cases the same from run to run.
    WebUrlGenerator generate(20261214);
    for (int i = 0; i < 2000; ++i) {
        const std::string success = generate.next();
        const std::string failure = generate.next();
        ASSERT_TRUE(parseUrl(success)) << success;
        SCOPED_TRACE(success);
        // The page puts the web URLs into the link with the usual query encoding.
        const std::string link = std::string(i % 2 ? "uaepassstg" : "uaepass") +
                                 "://uaepass.ae/authorize?state=s%26t&successurl=" + encodeQueryComponent(success) +
                                 "&failureurl=" + encodeQueryComponent(failure);
        auto model = service.preprocessUri(link);
        ASSERT_TRUE(model) << link;
        ASSERT_EQ(model->successLink, success);
        ASSERT_EQ(model->failureLink, failure);
        // The outside app opens a return link exactly as it found it.
        const std::string successReturn = itemOf(model->appToAppUri, "successurl");
        const std::string failureReturn = itemOf(model->appToAppUri, "failureurl");
        // The return link uses the fixture's bundle identifier and the success path.
        ASSERT_EQ(successReturn.rfind("com.tavrin.demo:/uaepass/success?url=", 0), 0u) << successReturn;
        ASSERT_EQ(service.postProcessUri(successReturn), success) << successReturn;
        ASSERT_EQ(service.postProcessUri(failureReturn), failure) << failureReturn;
        // Other items keep their decoded values through the rewrite.
        ASSERT_EQ(itemOf(model->appToAppUri, "state"), "s&t");
    }
}

}  // namespace
}  // namespace tavrin
