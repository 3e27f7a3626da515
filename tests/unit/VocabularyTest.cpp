/*
 * Tests for the shared vocabulary types: the Status, CloseReason, Events, ConnectionStatus and
 * QrStatus enums with their name and code mappings, the Error text form, the replaceable log sink
 * and the GlobalVariables singleton. Name lists are compared in full against allCases or
 * allValues, so reordering, adding or renaming a case fails a test. The log tests swap the
 * process-wide sink and put the previous one back, because every later test shares it. The token
 * set on the singleton is cleared again for the same reason.
 */
#include "enums/CloseReason.hpp"
#include "enums/ConnectionStatus.hpp"
#include "enums/Events.hpp"
#include "enums/QrStatus.hpp"
#include "enums/Status.hpp"
#include "helper/GlobalVariables.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/Log.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tavrin {
namespace {

// Maps every element of an enum's case array through the given name accessor, keeping the array's
// order, so a whole vocabulary can be compared in one EXPECT_EQ.
template <class E, std::size_t N, class Name>
std::vector<std::string> names(const std::array<E, N>& all, Name name) {
    std::vector<std::string> out;
    for (const auto& e : all) out.emplace_back(name(e));
    return out;
}

TEST(Vocabulary, StatusNamesInDeclarationOrder) {
    const std::vector<std::string> expected = {
        "success", "MissingEncryptionKey", "IdMismatch", "EncryptionKeyMismatch", "InvalidPayload",
        "WebSocketConnectionFailed", "ConnectionError", "appUpdateRequired", "osSmsPermission",
        "osPhonePermission", "osCameraPermission", "osMicPermission", "osOtherPermission",
        "platformNotSupported", "jsMissingFields", "bioNoCredIds", "bioNotAvailable", "bioAuthFailed",
        "bioPublicKeyNotFound", "fidoRegFailed", "fidoVerifyFailed"};
    // allCases must list all 21 cases in declaration order, with names spelled exactly as in the
    // expected list, mixed capitalisation included.
    EXPECT_EQ(names(Status::allCases(), [](Status s) { return s.errorName(); }), expected);
    EXPECT_EQ(Status(Status::jsMissingFields).errorName(), "jsMissingFields");
    // The member errorName and the free errorName must give the same text for a case.
    EXPECT_EQ(errorName(Status::bioNoCredIds), "bioNoCredIds");
}

TEST(Vocabulary, CloseReasonNamesKeepTheirSpelling) {
    EXPECT_EQ(CloseReason(CloseReason::ByUser).errorName(), "ByUser");
    EXPECT_EQ(CloseReason(CloseReason::ByNewTransaction).errorName(), "ByNewTransaction");
    EXPECT_EQ(errorName(CloseReason::TranscationCompleted), "TranscationCompleted");
}

TEST(Vocabulary, EventsAllValuesOrderAndNames) {
    const std::vector<std::string> expected = {
        "isEventSupported", "success", "failure", "checkBiometric", "registerBiometric", "verifyBiometric",
        "registerAshield", "authenticateAshield", "registerFido", "signFido", "getFcmToken",
        "isJsFidoSupported", "registerSilentBinding", "verifySilentBinding", "readDeviceDetails",
        "copyToClipboard", "registerIproov", "verifyIproov", "getCurrentNetwork", "loadSekuraSessionUrl",
        "isCustomSchemeRegisteredOnApp"};
    EXPECT_EQ(names(Events::allValues(), [](Events e) { return e.rawValue(); }), expected);
    // For every event, eventName equals rawValue, and init on that raw value returns the same
    // case, so names and cases map one to one.
    for (const auto e : Events::allValues()) {
        EXPECT_EQ(e.eventName(), e.rawValue());
        // init(rawValue:) gives back the very case.
        ASSERT_TRUE(Events::init(e.rawValue()));
        EXPECT_EQ(*Events::init(e.rawValue()), e);
    }
}

TEST(Vocabulary, EventsInitTakesOnlyTheExactName) {
    const char* rejected[] = {"CheckBiometric", "checkbiometric", "CHECKBIOMETRIC", " checkBiometric",
                              "checkBiometric ", "checkBiometric\n", "\tcheckBiometric", "", "check Biometric",
                              "unknownAction"};
    // init matches only the exact text: a change of letter case, surrounding or inner whitespace,
    // and the empty string are all refused.
    for (const char* text : rejected) EXPECT_FALSE(Events::init(text)) << '"' << text << '"';
    // A text with an embedded NUL after the name is not the name.
    EXPECT_FALSE(Events::init(std::string_view("checkBiometric\0", 15)));
    EXPECT_EQ(Events::init("checkBiometric"), Events(Events::checkBiometric));
}

TEST(Vocabulary, ConnectionStatusCodes) {
    EXPECT_EQ(rawValue(ConnectionStatus::started), 201);
    EXPECT_EQ(rawValue(ConnectionStatus::completed), 200);
    EXPECT_EQ(rawValue(ConnectionStatus::connectionReset), 205);
    EXPECT_EQ(rawValue(ConnectionStatus::userClosed), 403);
    // connection() returns the same integer as rawValue for a case.
    EXPECT_EQ(ConnectionStatus(ConnectionStatus::connectionReset).connection(), 205);
}

TEST(Vocabulary, ConnectionStatusFromItsCodeOnly) {
    // Codes next to the valid ones, zero and a negated valid code must all give nullopt, so init
    // accepts only the four listed codes.
    const std::pair<std::int64_t, std::optional<ConnectionStatus>> cases[] = {
        {201, ConnectionStatus::started},   {200, ConnectionStatus::completed}, {205, ConnectionStatus::connectionReset},
        {403, ConnectionStatus::userClosed}, {0, std::nullopt},                  {202, std::nullopt},
        {-201, std::nullopt},                {404, std::nullopt},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ConnectionStatus::init(code), expected);
        if (expected) {
            // For a recognized code, init and rawValue are inverses.
            EXPECT_EQ(ConnectionStatus::init(code)->rawValue(), code);
        }
    }
    // Cases compare and hash by their code.
    const std::unordered_set<ConnectionStatus> seen = {ConnectionStatus::started, *ConnectionStatus::init(201),
                                                       ConnectionStatus::userClosed};
    // started and init(201) are the same element, so three insertions leave a set of 2.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Vocabulary, QrStatusRoundTripsItsNames) {
    // Each raw name parses to a QrStatus whose rawValue is the same text; the capitalised form
    // below shows that init is case-sensitive.
    for (const auto* name : {"success", "failed", "cancelled", "encryptionKeyError"}) {
        auto status = QrStatus::init(name);
        ASSERT_TRUE(status) << name;
        EXPECT_EQ(status->rawValue(), name);
    }
    EXPECT_FALSE(QrStatus::init("Success"));
}

TEST(Error, TextFormWithAndWithoutDescription) {
    // Without a description the text ends in "(null)" inside quotes; the x delimiter is needed
    // because the expected text contains the characters that would close a plain raw string.
    EXPECT_EQ(Error("JSONDecoding", 0).text(), R"x(Error Domain=JSONDecoding Code=0 "(null)")x");
    EXPECT_EQ(Error("NSURLErrorDomain", -1009, "The Internet connection appears to be offline.").text(),
              R"(Error Domain=NSURLErrorDomain Code=-1009 "The Internet connection appears to be offline.")");
    // what() yields the same text as text().
    EXPECT_STREQ(Error("d", 1, "x").what(), R"(Error Domain=d Code=1 "x")");
    EXPECT_EQ(Error("d", 1), Error("d", 1));
    // Equality includes the description, not only the domain and code.
    EXPECT_NE(Error("d", 1), Error("d", 1, "x"));
    EXPECT_NE(Error("d", 1), Error("e", 1));
}

TEST(Log, TheSinkCanBeReplacedAndRestored) {
    std::vector<std::string> first, second;
    // setLogSink returns the sink it replaces; original is the sink in place before the test and
    // is restored below.
    auto original = setLogSink([&](std::string_view line) { first.emplace_back(line); });
    log("send data -> {}");
    auto replaced = setLogSink([&](std::string_view line) { second.emplace_back(line); });
    log("Status code: 200");
    // Lines from many threads arrive whole, one call each.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) log("line");
        });
    for (auto& t : threads) t.join();
    setLogSink(std::move(original));
    EXPECT_EQ(first, std::vector<std::string>{"send data -> {}"});
    // One line was logged before the threads started, plus 4 threads × 100 lines, giving 401; any
    // lost or split line would change the count.
    ASSERT_EQ(second.size(), 401u);
    EXPECT_EQ(second[0], "Status code: 200");
    // replaced holds the first lambda, so calling it appends to first rather than to second.
    ASSERT_TRUE(replaced);  // the first sink came back as the previous one
    replaced("again");
    EXPECT_EQ(first.back(), "again");
}

TEST(Log, ASinkThatThrowsDoesNotFailTheWriter) {
    auto previous = setLogSink([](std::string_view) { throw std::runtime_error("host sink broke"); });
    // log must contain an exception thrown by the sink rather than passing it to the caller.
    EXPECT_NO_THROW(log("Status code: 500"));
    setLogSink(std::move(previous));
}

TEST(GlobalVariables, OneSharedInstanceWhoseTokenStartsEmpty) {
    auto& shared = GlobalVariables::shared();
    // shared() returns the same object on every call.
    EXPECT_EQ(&shared, &GlobalVariables::shared());
    EXPECT_EQ(shared.fcmToken(), "");
    shared.setFcmToken("token-1");
    EXPECT_EQ(GlobalVariables::shared().fcmToken(), "token-1");
    // Cleared so later tests that read the singleton find the empty starting value.
    shared.setFcmToken("");
}

}  // namespace
}  // namespace tavrin
