// Reading requests off a connection: what their bodies take of the budget, and when.
#include "http/request_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using namespace local::http;

// A connection whose client end writes `sent` and then, unless told otherwise, closes.
class Connection {
  public:
    // Everything is written before anyone reads, so `sent` must fit into the socket's buffer or
    // the write would block. Closing shuts down just the writing direction: the reader still gets
    // all the bytes and then the end of the stream.
    explicit Connection(const std::string& sent, bool closeAfter = true) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        EXPECT_EQ(write(ends_[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        if (closeAfter) shutdown(ends_[1], SHUT_WR);
    }
    ~Connection() {
        close(ends_[0]);
        close(ends_[1]);
    }
    // A copy would close the same two descriptors a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads one request as the server does.
    int Read(const Limits& limits, BudgetShare& share, Request& request) {
        Reader reader(Channel{ends_[0]}, stop_);
        // ReadRequest runs only once a request has begun to arrive; otherwise -100 is returned in
        // place of its result.
        if (!AwaitRequest(reader, limits)) return -100;
        return ReadRequest(reader, limits, share, request);
    }

  private:
    // The server reads from the first end, the client writes to the second.
    int ends_[2] = {-1, -1};
    StopSignal stop_;
};

// The framing is made of whole header lines, each with its own line end; the "\r\n" after it
// closes the head. The body is not matched against the framing, so a test can announce more than
// it sends.
std::string Post(const std::string& framing, const std::string& body) {
    return "POST /v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing + "\r\n" + body;
}

// A short stall time keeps the test of a silent client quick; the other limits keep their
// defaults.
Limits Small() {
    Limits limits;
    limits.stallTimeoutMs = 50;
    return limits;
}

// The bytes stay reserved after the read returns, for as long as the share holds them.
TEST(ReadRequest, AWholeBodyHoldsItsSize) {
    std::string body(100000, 'b');
    Connection connection(Post("Content-Length: 100000\r\n", body));
    BodyBudget budget(200000);
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 0);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(share.Bytes(), body.size());
}

// The 150000 announced would fit, but just the 1000 bytes that came before the end are taken from
// the budget.
TEST(ReadRequest, ABodyHoldsWhatHasArrivedNotWhatItsHeadAnnounced) {
    Connection connection(Post("Content-Length: 150000\r\n", std::string(1000, 'b')));
    BodyBudget budget(200000);
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), kCloseQuietly);
    EXPECT_EQ(share.Bytes(), 1000u);
}

// The client end stays open after 5 of 10 bytes, so the timeout and not the end of the stream must
// end the read.
TEST(ReadRequest, ABodyThatStopsComingEndsAfterTheStallTime) {
    Connection connection(Post("Content-Length: 10\r\n", "12345"), false);
    BodyBudget budget(200000);
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 408);
}

// Of 200000 bytes 50000 are free, so 60000 are refused with nothing taken, even though the whole
// body has been sent.
TEST(ReadRequest, AHeadAnnouncingMoreThanIsFreeIsRefusedAtOnce) {
    BodyBudget budget(200000);
    ASSERT_TRUE(budget.Reserve(150000));
    Connection connection(Post("Content-Length: 60000\r\n", std::string(60000, 'b')));
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 503);
    EXPECT_EQ(share.Bytes(), 0u);
}

// One byte over the whole budget gets 413 instead of 503, as no release by others could ever make
// room for it.
TEST(ReadRequest, ABodyLargerThanTheWholeBudgetNeverFits) {
    Connection connection(Post("Content-Length: 200001\r\n", ""));
    BodyBudget budget(200000);
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 413);
}

// The budget pays for the data, 3 + 2 bytes, and not for the chunk sizes and line ends around it.
TEST(ReadRequest, ChunksTakeTheBudgetAsTheyCome) {
    Connection connection(
        Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
    BodyBudget budget(200000);
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 0);
    EXPECT_EQ(request.body, "abcde");
    EXPECT_EQ(share.Bytes(), 5u);
}

// Chunked framing announces no total, so the refusal comes with the chunk itself: 3 bytes where 2
// are free.
TEST(ReadRequest, ChunksPastTheBudgetAreRefused) {
    BodyBudget budget(200000);
    ASSERT_TRUE(budget.Reserve(199998));
    Connection connection(Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"));
    BudgetShare share(budget);
    Request request;
    EXPECT_EQ(connection.Read(Small(), share, request), 503);
}

}  // namespace
