// tag_exporter's basic authentication as an attacker meets it: a reload
// that would drop the users is refused and they stay in force, credentials
// are read strictly (any case of the scheme, never a NUL), and guessers from
// many addresses are refused and throttled while those who know a password
// are let in.
#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "exporter_process.h"
#include "http_get.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

const char MODULES[] = "modules:\n  m:\n    timeout: 0.6\n    tags: [TAG_DEV_ID]\n";

// "Authorization: Basic " and the base64 of the pair, written out.
const std::string ALICE = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";        // alice:secret
const std::string CAROL = "Authorization: Basic Y2Fyb2w6b3RoZXI=\r\n";        // carol:other
const std::string ALICE_WRONG = "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n";  // alice:wrong
const std::string MALLORY = "Authorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n";  // mallory:secret

std::string bcryptOf(const std::string& password, unsigned long cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$2y$", cost, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_data data{};
    return crypt_r(password.c_str(), setting, &data);
}

RunResult curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "-i", "-m", "10"});
    return runProgram("/usr/bin/curl", args);
}

std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

class ExporterAuth : public ::testing::Test {
protected:
    void start(unsigned long cost = 4) {
        users = "basic_auth_users:\n  alice: " + bcryptOf("secret", cost) +
                "\n  carol: " + bcryptOf("other", cost) + "\n";
        web = dir.write("web.yml", users);
        exporter = std::make_unique<ExporterProcess>(
            TAG_EXPORTER_PATH,
            std::vector<std::string>{"--config.file=" + modules, "--web.config.file=" + web});
        port = exporter->waitUntilListening();
        ASSERT_NE(port, 0) << exporter->log();
    }
    std::string get(const std::string& path, const std::string& headers = "",
                    const char* source = "127.0.0.1") {
        return httpGet(port, path, headers, source);
    }
    RunResult reload() {
        return curl(
            {"-X", "POST", "-u", "alice:secret", "http://127.0.0.1:" + std::to_string(port) + "/-/reload"});
    }

    TempDir dir;
    std::string modules = dir.write("modules.yml", MODULES);
    std::string users, web;
    std::unique_ptr<ExporterProcess> exporter;
    uint16_t port = 0;
};

TEST_F(ExporterAuth, AReloadThatWouldDropTheUsersFailsAndKeepsThemInForce) {
    start();
    const std::string lost =
        "would remove the basic_auth_users in force: a reload never removes "
        "authentication or TLS, a restart does";
    struct Case {
        std::string text, reason;
    } cases[] = {
        {"", "is empty (or sets nothing) and " + lost},                     // truncated, as mid-write
        {"# nothing yet\n", "is empty (or sets nothing) and " + lost},      // only a comment
        {"basic_auth_users:\n", "is empty (or sets nothing) and " + lost},  // the key, no users
        {"basic_auth_users: {}\n", "is empty (or sets nothing) and " + lost},
        {"basic_auth_users:\n  alice: ", ":2: the password hash of alice"},  // cut in the middle
    };
    int failures = 0;
    for (const Case& c : cases) {
        dir.write("web.yml", c.text);
        RunResult answer = reload();
        EXPECT_EQ(statusOf(answer.out), "HTTP/1.1 500 Internal Server Error") << c.text << answer.out;
        EXPECT_NE(answer.out.find("failed to reload, the configuration in force is kept: " + web),
                  std::string::npos)
            << answer.out;
        EXPECT_NE(answer.out.find(c.reason), std::string::npos) << c.text << "\n" << answer.out;
        ++failures;
        // Still closed to anyone without the password, open to alice.
        EXPECT_EQ(statusLineOf(get("/-/healthy")), "HTTP/1.1 401 Unauthorized") << c.text;
        EXPECT_EQ(statusLineOf(get("/-/healthy", ALICE_WRONG)), "HTTP/1.1 401 Unauthorized") << c.text;
        EXPECT_EQ(statusLineOf(get("/-/healthy", ALICE)), "HTTP/1.1 200 OK") << c.text;
    }
    // SIGHUP reloads the same way.
    dir.write("web.yml", "");
    exporter->signal(SIGHUP);
    std::string metrics;
    for (int i = 0; i < 100 && metrics.find("result=\"failure\"} 6\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        metrics = bodyOf(get("/metrics", ALICE));
    }
    EXPECT_NE(metrics.find("tag_exporter_config_reloads_total{result=\"failure\"} 6\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tag_exporter_config_last_reload_successful 0\n"), std::string::npos);
    EXPECT_EQ(statusLineOf(get("/-/healthy")), "HTTP/1.1 401 Unauthorized");
    const std::string& log = exporter->log();
    EXPECT_NE(
        log.find("level=error logger=tag_exporter msg=\"reload failed, keeping the configuration in force: " +
                 web + ": is empty (or sets nothing) and " + lost),
        std::string::npos)
        << log;

    // Changing the users is a reload like any other: carol is gone, alice stays.
    dir.write("web.yml", users.substr(0, users.find("  carol:")));
    EXPECT_EQ(statusOf(reload().out), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLineOf(get("/-/healthy", CAROL)), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(statusLineOf(get("/-/healthy", ALICE)), "HTTP/1.1 200 OK");
}

TEST_F(ExporterAuth, CredentialsAreReadStrictly) {
    start();
    struct Case {
        std::string header, status;
    } cases[] = {
        {ALICE, "HTTP/1.1 200 OK"},
        {"Authorization: basic YWxpY2U6c2VjcmV0\r\n", "HTTP/1.1 200 OK"},  // the scheme in any case
        {"Authorization: BASIC   YWxpY2U6c2VjcmV0\r\n", "HTTP/1.1 200 OK"},
        {"Authorization: Basic YWxpY2U6c2VjcmV0AGp1bms=\r\n", "HTTP/1.1 401 Unauthorized"},  // secret\0junk
        {"Authorization: Basic YWxpY2UAOnNlY3JldA==\r\n", "HTTP/1.1 401 Unauthorized"},      // alice\0:secret
        {"Authorization: Basic YWxpY2VzZWNyZXQ=\r\n", "HTTP/1.1 401 Unauthorized"},          // no colon
        {"Authorization: Basic YWxpY2U6c2VjcmV0!\r\n", "HTTP/1.1 401 Unauthorized"},         // not base64
        {"Authorization: Bearer YWxpY2U6c2VjcmV0\r\n", "HTTP/1.1 401 Unauthorized"},
        {"Authorization: BasicYWxpY2U6c2VjcmV0\r\n", "HTTP/1.1 401 Unauthorized"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusLineOf(get("/-/healthy", c.header)), c.status) << c.header;
}

// Sixteen guessers, from sixteen addresses, half with a wrong password for
// a real user and half with an unknown user, each guessing until it is
// throttled, while alice scrapes with a password the exporter has verified
// before and carol comes for the first time. Every guess is refused, each
// guesser is throttled once its budget of ten is spent, and every scrape of
// alice's and carol's first request are answered.
TEST_F(ExporterAuth, GuessersAreRefusedAndThrottledWhileTheRightPasswordsGetIn) {
    start(6);
    ASSERT_EQ(statusLineOf(get("/metrics", ALICE)), "HTTP/1.1 200 OK");  // now remembered
    std::atomic<int> refused{0}, throttled{0}, other{0}, guessing{16};
    std::vector<std::thread> guessers;
    auto end = std::chrono::steady_clock::now() + 40s;  // a bound, should the exporter never throttle
    for (int i = 0; i < 16; ++i) {
        guessers.emplace_back([&, i] {
            std::string source = "127.0.0." + std::to_string(10 + i);
            while (std::chrono::steady_clock::now() < end) {
                std::string status =
                    statusLineOf(get("/metrics", i % 2 ? ALICE_WRONG : MALLORY, source.c_str()));
                if (status == "HTTP/1.1 401 Unauthorized") {
                    ++refused;
                } else if (status == "HTTP/1.1 429 Too Many Requests") {
                    ++throttled;
                    break;
                } else {
                    ++other;
                }
            }
            --guessing;
        });
    }
    int scrapes = 0;
    for (; guessing > 0; ++scrapes) {
        std::string answer = get("/metrics", ALICE);
        ASSERT_EQ(statusLineOf(answer), "HTTP/1.1 200 OK") << answer;
        if (scrapes == 5) {
            EXPECT_EQ(statusLineOf(get("/-/healthy", CAROL)), "HTTP/1.1 200 OK");
        }
    }
    for (std::thread& guesser : guessers) guesser.join();
    EXPECT_GT(scrapes, 5);
    EXPECT_GE(refused.load(), 16 * 10);  // each guesser's budget, and what refilled meanwhile
    EXPECT_EQ(throttled.load(), 16);
    EXPECT_EQ(other.load(), 0);
    std::string metrics = bodyOf(get("/metrics", ALICE));
    EXPECT_NE(metrics.find("tag_exporter_http_throttled_total 16\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("tag_exporter_http_unauthorized_total " + std::to_string(refused.load()) + "\n"),
              std::string::npos);
}

}  // namespace
