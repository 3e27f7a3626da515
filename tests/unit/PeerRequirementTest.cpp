// The one rule for tests whose peer (Node.js and the npm peers, a D-Bus
// daemon, ...) is missing: a skip on a developer's machine, a failure under
// CI, where CTest would count a skip as a pass.

#include "support/TestSupport.hpp"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {
namespace {

using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResult;
using ::testing::TestPartResultArray;

/// Sets or unsets CI for one case and puts the run's own value back.
class CiVariable {
public:
    explicit CiVariable(const char* value) {
        if (const char* old = std::getenv("CI")) previous_ = old;
        if (value) ::setenv("CI", value, 1);
        else ::unsetenv("CI");
    }
    ~CiVariable() {
        if (previous_) ::setenv("CI", previous_->c_str(), 1);
        else ::unsetenv("CI");
    }

private:
    std::optional<std::string> previous_;
};

struct Outcome {
    std::vector<TestPartResult::Type> results;
    std::string message;
    bool ranOn = false;  ///< the code after the requirement ran
};

/// What a fixture's SetUp with this requirement reports, caught before it
/// reaches this test's own result.
Outcome requiring(std::optional<std::string> missing) {
    Outcome outcome;
    TestPartResultArray results;
    {
        ScopedFakeTestPartResultReporter reporter(ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                  &results);
        [&] {
            TAVRIN_REQUIRE_PEER(missing);
            outcome.ranOn = true;
        }();
    }
    for (int i = 0; i < results.size(); ++i) {
        outcome.results.push_back(results.GetTestPartResult(i).type());
        outcome.message += results.GetTestPartResult(i).message();
    }
    return outcome;
}

TEST(PeerRequirementTest, AMissingPeerFailsUnderCiAndSkipsOtherwise) {
    struct Case {
        const char* ci;  // nullptr: not set
        bool fails;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"False", false},
        {"true", true},   {"1", true}, {"yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ci ? std::string("CI=") + c.ci : std::string("CI not set"));
        const CiVariable ci(c.ci);
        EXPECT_EQ(peersRequired(), c.fails);
        const auto outcome = requiring("the stand-in peer is not installed");
        EXPECT_EQ(outcome.results, std::vector<TestPartResult::Type>{c.fails ? TestPartResult::kFatalFailure
                                                                             : TestPartResult::kSkip});
        EXPECT_NE(outcome.message.find("the stand-in peer is not installed"), std::string::npos) << outcome.message;
        EXPECT_FALSE(outcome.ranOn);
    }
}

TEST(PeerRequirementTest, APeerThatIsThereLetsTheTestRun) {
    const CiVariable ci("true");
    const auto outcome = requiring(std::nullopt);
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_TRUE(outcome.ranOn);
}

}  // namespace
}  // namespace tavrin::test
