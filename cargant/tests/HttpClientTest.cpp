// The HTTP client's reading of an answer's fields, against answers written to the socket as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "RawAnswerServer.h"
#include "StoredFields.h"
#include "utils/HttpClient.h"

namespace {

using Fields = std::multimap<std::string, std::string>;

class AnswerFields : public ::testing::Test {
protected:
    static void SetUpTestSuite() { http::GlobalInit(); }

    testsupport::RawAnswerServer m_server;
};

// The final answer's fields are the ones libcurl stored for it, whatever the odd lines around them: a
// line cut at its first CR, a folded line joined as libcurl joins it (to a field of an earlier answer
// at the top of a block), interim answers, a 101, a redirect and a trailer left out. Each case is held
// to what libcurl's own store holds when a plain transfer of the same answer ends its final header
// block, and to the fields written out here.
TEST_F(AnswerFields, AreTheOnesLibcurlStores)
{
    struct Case {
        const char *name;
        std::string answer;
        Fields expected;
        bool head = false;
        std::string redirect = {}; // the answer of /from, which sends the request on to /object
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    std::string many;
    Fields manyFields;
    for (int i = 0; i < 1000; ++i) {
        many += (i % 2 ? "X-N: " : "x-n: ") + std::to_string(i % 3) + "\r\n";
        manyFields.emplace("x-n", std::to_string(i % 3));
    }
    const Case cases[] = {
        {"repeated_in_order", ok + "X-A: 1\r\nx-a: 2\r\nB: 3\r\nX-A: 1\r\n\r\n",
         {{"x-a", "1"}, {"x-a", "2"}, {"x-a", "1"}, {"b", "3"}}},
        {"empty", ok + "A:\r\nB: \r\nC:\t\r\nD:\n\r\n", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}},
        {"blanks_and_line_ends_around", ok + "A:  1 \t\r\nB:\t2\n\r\n", {{"a", "1"}, {"b", "2"}}},
        {"cr_inside_a_line", ok + "A: 1\r2\r\nB: 3\r\r\nC: 4\r \r\n\r\n", {{"a", "1"}, {"b", "3"}, {"c", "4"}}},
        // libcurl drops the other spaces at a value's end, but never its first byte.
        {"vertical_tab_and_form_feed", ok + "A: \v\r\nB:\f1\f\r\nC: 1 \v \r\n\r\n",
         {{"a", "\v"}, {"b", "\f1"}, {"c", "1"}}},
        {"names_as_sent", ok + "A B: 1\r\nC : 2\r\n: 3\r\nD:E:4\r\n\xC4-X: \xE9\r\n\r\n",
         {{"a b", "1"}, {"c ", "2"}, {"", "3"}, {"d", "E:4"}, {"\xC4-x", "\xE9"}}},
        {"folded", ok + "A: 1\r\n 2\r\n\t3  \r\nB: 4\r\n\r\n", {{"a", "1 2\t3"}, {"b", "4"}}},
        {"folded_blanks", ok + "A: 1\r\n   2 \r\n \t \r\nB:\r\n  3\r\nC: 5\r\n \t6\r7\r\n\r\n",
         {{"a", "1 2"}, {"b", "3"}, {"c", "5\t6"}}},
        {"folded_at_the_top_after_an_interim_answer",
         "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\n" + ok + " X-F: 2\r\nA: 3\r\n\r\n", {{"a", "3"}}},
        {"interim_and_trailer",
         "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + ok +
             "Transfer-Encoding: chunked\r\nA: 1\r\n\r\n1\r\nx\r\n0\r\nA: 2\r\nT: 3\r\n\r\n",
         {{"transfer-encoding", "chunked"}, {"a", "1"}}},
        {"switching_protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nA: 1\r\n\r\nbytes", {}},
        {"head", ok + "Content-Length: 10\r\nA: 1\r\n\r\n", {{"content-length", "10"}, {"a", "1"}}, true},
        {"folded_at_the_top_after_a_redirect", ok + " B: 1\r\nC: 2\r\n\r\n", {{"c", "2"}}, false,
         "HTTP/1.1 302 Found\r\nLocation: /object\r\nA: 1\r\nContent-Length: 0\r\n\r\n"},
        // libcurl joins it to the header block's last field in its store, after the block has ended.
        {"folded_in_the_trailer",
         ok + "Transfer-Encoding: chunked\r\nETag: \"e\"\r\n\r\na\r\n0123456789\r\n0\r\n x\r\n\r\n",
         {{"transfer-encoding", "chunked"}, {"etag", "\"e\""}}},
        {"a_thousand", ok + many + "\r\n", manyFields},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.answer(c.answer, "/object");
        m_server.answer(c.redirect, "/from");
        http::Request request;
        request.method = c.head ? "HEAD" : "GET";
        request.url = m_server.url(c.redirect.empty() ? "/object" : "/from");
        request.followRedirects = !c.redirect.empty();
        http::Response response;
        const Error err = http::Perform(request, response);
        ASSERT_FALSE(err) << err.message();
        EXPECT_TRUE(response.headersDone);
        EXPECT_EQ(response.headers, c.expected);
        EXPECT_EQ(std::optional<Fields>(response.headers),
                  testsupport::StoredFields(request.url, c.head, request.followRedirects));
    }
}

// An answer whose final header block never ended is no answer, whatever libcurl makes of the connection
// closing there: every kind of request fails and says why, however the block was cut.
TEST_F(AnswerFields, AnswerCutBeforeItsFinalHeaderBlockEndedFails)
{
    struct Cut {
        const char *name;
        std::string answer;
        std::string redirect = {}; // the answer of /from, which sends the request on to /object
    };
    const Cut cuts[] = {
        {"after_the_status_line", "HTTP/1.1 200 OK\r\n"},
        {"after_a_field", "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\n"},
        {"inside_a_field", "HTTP/1.1 200 OK\r\nContent-Length: 100000"},
        {"after_a_bare_lf_status_line", "HTTP/1.1 200 OK\n"},
        {"after_an_http_1_0_status_line", "HTTP/1.0 200 OK\r\n"},
        {"after_an_interim_block_and_a_status_line", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
        {"after_a_followed_redirect", "HTTP/1.1 200 OK\r\n",
         "HTTP/1.1 302 Found\r\nLocation: /object\r\nContent-Length: 0\r\n\r\n"},
    };
    struct Kind {
        const char *method;
        bool sink; // the body to a sink instead of memory
    };
    const Kind kinds[] = {{"GET", false}, {"GET", true}, {"HEAD", false}, {"PUT", false}, {"POST", false}};
    const std::string body = "a request body";
    for (const Cut &c : cuts) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(c.name) + " " + k.method + (k.sink ? " to a sink" : ""));
            m_server.answer(c.answer, "/object");
            m_server.answer(c.redirect, "/from");
            http::Request request;
            request.method = k.method;
            request.url = m_server.url(c.redirect.empty() ? "/object" : "/from");
            request.followRedirects = !c.redirect.empty();
            if (request.method == "PUT" || request.method == "POST") {
                request.body = body.data();
                request.bodySize = body.size();
            }
            std::string sunk;
            if (k.sink)
                request.onBody = [&](const char *data, size_t n) {
                    sunk.append(data, n);
                    return true;
                };
            http::Response response;
            const Error err = http::Perform(request, response);
            EXPECT_EQ(err.message(), request.method + " " + request.url +
                                         ": transfer closed before the final answer's header block ended");
            EXPECT_FALSE(response.headersDone);
            EXPECT_EQ(sunk, "");
        }
    }
}

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// An answer's fields cost time in proportion to the answer, not to the square of their number: 32
// times the fields cost far less than the 1,024 times as much a square would. The time is the client
// thread's own, the least of a few rounds taken in turns, so that a loaded machine moves both alike.
TEST_F(AnswerFields, CostGrowsWithTheirNumberNotItsSquare)
{
    struct Case {
        const char *name;
        const char *line;
    };
    const Case cases[] = {
        {"empty_fields", "a:\r\n"},
        {"one_field_repeated", "ETag:v\n"}, // 40,000 of them stay within libcurl's 300 KB for a header block
    };
    const int counts[] = {1250, 40000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 2; ++i) {
                std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
                for (int n = 0; n < counts[i]; ++n)
                    answer += c.line;
                m_server.answer(answer + "\r\n");
                http::Request request;
                request.url = m_server.url();
                http::Response response;
                const double start = threadCpuSeconds();
                const Error err = http::Perform(request, response);
                best[i] = std::min(best[i], threadCpuSeconds() - start);
                ASSERT_FALSE(err) << err.message();
                ASSERT_EQ(response.headers.size(), static_cast<size_t>(counts[i]) + 1);
            }
        }
        EXPECT_LT(best[1], 200 * best[0]) << "1,250 fields: " << best[0] << " s, 40,000: " << best[1] << " s";
    }
}

} // namespace
