// Levelled output, feedback nodes, their streaming in pieces to a loopback editor, and the link's wire
// format.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "compiler/core/editor_link.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "tests/compiler/support/editor_listener.h"

namespace
{

// Checks the path of a printed message from the level filter through an XML feedback node to the
// bytes that reach an editor over a loopback socket. The first tests drive the raw link: its
// framing, refused addresses, a peer that hangs up and one that reads slowly. The fixture tests
// then connect the compiler's own output to a listener, print, disconnect, and compare console
// text with received payloads. The listener must be started before connecting, and the payloads
// are collected after the disconnect. This constant is the first payload of a connection, with the
// zero that ends it.
const std::string OPENING = std::string("<?xml version=\"1.0\"?><kr3map_feedback version=\"1\">") + '\0';

// Payload text without its terminating zero (which every payload must carry).
std::string Text(const std::string &payload)
{
    EXPECT_FALSE(payload.empty());
    EXPECT_EQ(payload.back(), '\0');
    return payload.substr(0, payload.size() - 1);
}

// Parses one serialised node; returns its element name, level attribute and text content.
struct parsed_node_t
{
    std::string name, level, content;
};

// Copies everything into strings before the document is freed, so the result owns its text. If the
// XML doesn't parse, the test is marked as failed and the fields come back empty; a missing level
// attribute also leaves its field empty.
parsed_node_t ParseNode(const std::string &xml)
{
    parsed_node_t out;
    xmlDocPtr doc =
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "node.xml", nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << xml;
    if (!doc)
        return out;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    out.name = reinterpret_cast<const char *>(root->name);
    // xmlGetProp and xmlNodeGetContent return allocated copies, which the caller must release with
    // xmlFree.
    if (xmlChar *level = xmlGetProp(root, BAD_CAST "level"))
    {
        out.level = reinterpret_cast<const char *>(level);
        xmlFree(level);
    }
    if (xmlChar *content = xmlNodeGetContent(root))
    {
        out.content = reinterpret_cast<const char *>(content);
        xmlFree(content);
    }
    xmlFreeDoc(doc);
    return out;
}

TEST(EditorLink, MessagesAreLengthPrefixedTexts)
{
    editor_listener_t editor;
    ASSERT_TRUE(editor.Start());
    editor_link_t *link = NetConnect(editor.Address().c_str());
    ASSERT_NE(link, nullptr);
    net_message_t message;
    NMSG_Clear(&message);
    NMSG_WriteString(&message, "abc");
    NetSendMessage(link, &message);

    // The message buffer is reused, so it has to be cleared or the first text would be sent again.
    NMSG_Clear(&message);
    NMSG_WriteLong(&message, 0x01020304);
    // The oversized string must be dropped whole without spoiling the message: the long written
    // before it stays, and the next string still fits. Counting the length prefix, the long and
    // the terminated text, 1024 bytes is refused and 1023 is accepted.
    std::string big(1015, 'z'); // 4 + 4 + 1016 would reach 1024
    NMSG_WriteString(&message, big.c_str());
    std::string fits(1014, 'y'); // 4 + 4 + 1015 stays below
    NMSG_WriteString(&message, fits.c_str());
    NetSendMessage(link, &message);
    NetClose(link);

    editor.Finish();
    // The prefix 4 counts abc and its zero, low byte first. The literal is split because a, b and
    // c are hex digits and would otherwise be read as part of the last \x00 escape. The explicit
    // length 8 keeps the zeros, at which a plain C string would end.
    const std::string abc("\x04\x00\x00\x00"
                          "abc\x00",
                          8);
    ASSERT_GE(editor.received.size(), 8u);
    EXPECT_EQ(editor.received.substr(0, 8), abc);
    std::vector<std::string> payloads;
    ASSERT_TRUE(SplitLinkMessages(editor.received, &payloads));
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[1], std::string("\x04\x03\x02\x01", 4) + fits + '\0');
}

TEST(EditorLink, BadAddressesAndAbsentEditorsLeaveItUnconnected)
{
    // In turn: a host name instead of numbers, no port, port 0, a port above 65535, an address of
    // three parts, and nothing at all.
    for (const char *address :
         {"localhost:1234", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999", "1.2.3:80", ""})
        EXPECT_EQ(NetConnect(address), nullptr) << address;

    // a port nobody listens on
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // Binding yields a port number that was free a moment ago. The socket never listens and is
    // closed, so a connection to that port is refused.
    int port = BindLoopback(s);
    ASSERT_GT(port, 0);
    close(s);
    std::string closed = "127.0.0.1:" + std::to_string(port);
    testing::internal::CaptureStdout();
    ConnectToEditor(closed.c_str());
    EXPECT_FALSE(EditorConnected());
    // Disconnecting has to be harmless when the connection was never made.
    DisconnectEditor();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // nothing printed either way
}

TEST(EditorLink, AnEditorThatHangsUpDoesNotKillTheCompiler)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int port = BindLoopback(listener);
    ASSERT_GT(port, 0);
    // The system completes a connection to a listening socket before accept is called, which is
    // why this single thread can connect first and accept afterwards.
    ASSERT_EQ(listen(listener, 1), 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    editor_link_t *link = NetConnect(address.c_str());
    ASSERT_NE(link, nullptr);
    close(accept(listener, nullptr, nullptr)); // the editor goes away at once
    close(listener);
    // One write would prove little: the first ones can still succeed locally until the system
    // learns that the peer has closed.
    for (int i = 0; i < 200; i++) // writes after the peer has gone fail quietly (no SIGPIPE)
    {
        net_message_t message;
        NMSG_Clear(&message);
        NMSG_WriteString(&message, "still here");
        NetSendMessage(link, &message);
    }
    NetClose(link);
}

TEST(EditorLink, ASlowEditorMakesTheSenderWaitNotFail)
{
    editor_listener_t editor;
    editor.readDelayMs = 1500;
    ASSERT_TRUE(editor.Start(4096));
    editor_link_t *link = NetConnect(editor.Address().c_str());
    ASSERT_NE(link, nullptr);
    // A small send buffer makes the sender stall early. Each message takes 1005 bytes, 4 of
    // prefix, 1000 of text and the zero, so the loop sends 40200 bytes while the listener holds
    // back its reading.
    int bufferSize = 4096;
    setsockopt(link->socket, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    std::string text(1000, 'w');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; i++) // more than both socket buffers hold
    {
        net_message_t message;
        NMSG_Clear(&message);
        NMSG_WriteString(&message, text.c_str());
        NetSendMessage(link, &message);
    }
    // Taken before the link is closed and the listener finished, so their time doesn't count as
    // waiting in the sender.
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    NetClose(link);
    std::vector<std::string> payloads = editor.Finish();
    EXPECT_EQ(payloads.size(), 40u);
    EXPECT_GE(waited, 1.0); // at least one one-second wait
}

// Gives each test its own listener and a live connection. A test captures stdout, prints, ends the
// capture and then calls Received, which closes the connection, so nothing printed after that
// reaches the editor.
class Feedback : public testing::Test
{
  protected:
    editor_listener_t editor;
    // The listener must be up before the connect. A failed ASSERT in SetUp keeps the test body
    // from running, so the tests can rely on being connected.
    void SetUp() override
    {
        verbose = 0;
        ASSERT_TRUE(editor.Start());
        ConnectToEditor(editor.Address().c_str());
        ASSERT_TRUE(EditorConnected());
    }
    // Disconnects and returns the payloads after the opening.
    std::vector<std::string> Received()
    {
        // Disconnecting first puts the closing message into the stream, which is why the tests
        // find "Disconnecting" as their last payload.
        DisconnectEditor();
        std::vector<std::string> payloads = editor.Finish();
        EXPECT_FALSE(payloads.empty());
        if (payloads.empty())
            return payloads;
        EXPECT_EQ(payloads[0], OPENING);
        payloads.erase(payloads.begin());
        return payloads;
    }
};

TEST_F(Feedback, LevelsDecideWhatIsPrintedAndSent)
{
    testing::internal::CaptureStdout();
    // With verbose at 0 this reaches neither the console nor the editor; the same level is printed
    // and sent once verbose is 1.
    LevelPrintf(PRINT_VERBOSE, "hidden\n");
    verbose = 1;
    LevelPrintf(PRINT_VERBOSE, "shown %d\n", 0);
    verbose = 0;
    InfoPrintf("100%% & <done>\n");
    LevelPrintf(PRINT_WARNING, "WARNING: %s\n", "careful");
    LevelPrintf(PRINT_CONSOLE, "console only\n");
    // The text must be taken literally. Used as a format, it would read arguments that were never
    // passed, and %n would even write through one.
    FeedbackPrint(PRINT_INFO, "literal %s %d %n\n");
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> payloads = Received();
    EXPECT_EQ(out, "shown 0\n100% & <done>\nWARNING: careful\nconsole only\nliteral %s %d %n\n");
    // Six of the seven...
    ASSERT_EQ(payloads.size(), 5u);
    const parsed_node_t expected[] = {{"message", "0", "shown 0\n"},
                                      {"message", "1", "100% & <done>\n"},
                                      {"message", "2", "WARNING: careful\n"},
                                      {"message", "1", "literal %s %d %n\n"},
                                      {"message", "1", "Disconnecting\n"}};
    for (size_t i = 0; i < payloads.size(); i++)
    {
        parsed_node_t node = ParseNode(Text(payloads[i]));
        EXPECT_EQ(node.name, expected[i].name);
        EXPECT_EQ(node.level, expected[i].level);
        EXPECT_EQ(node.content, expected[i].content);
    }
}

TEST_F(Feedback, NodesAreSentInPiecesOf1014Bytes)
{
    struct row_t
    {
        // Length of the whole serialised node, tags included.
        int nodeBytes;
        std::vector<size_t> pieces;
        int splitLines;
    };
    // The split line is printed once for each full piece of 1014 bytes. A node of exactly 1014
    // therefore goes out in one piece yet prints the line, and 3000 gives 1014 + 1014 + 972 with
    // two lines.
    const row_t rows[] = {{1013, {1013}, 0}, {1014, {1014}, 1}, {3000, {1014, 1014, 972}, 2}};
    testing::internal::CaptureStdout();
    for (const row_t &row : rows)
    {
        xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "x"); // "<x>" + content + "</x>"
        // The tags <x> and </x> take 3 + 4 = 7 bytes, so the content fills the rest of the wanted
        // size.
        xmlNodeAddContent(node, BAD_CAST std::string(row.nodeBytes - 7, 'c').c_str());
        SendFeedbackNode(node);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> payloads = Received();
    // The position runs on across the rows because payloads don't say which node they belong to.
    // Only the expected sizes tell where one node ends and the next begins.
    size_t at = 0, splits = 0;
    for (const row_t &row : rows)
    {
        std::string joined;
        for (size_t size : row.pieces)
        {
            ASSERT_LT(at, payloads.size());
            EXPECT_EQ(Text(payloads[at]).size(), size);
            joined += Text(payloads[at++]);
        }
        EXPECT_EQ(joined, "<x>" + std::string(row.nodeBytes - 7, 'c') + "</x>");
        splits += row.splitLines;
    }
    size_t printed = 0;
    for (size_t p = out.find("Got to split the buffer\n"); p != std::string::npos;
         p = out.find("Got to split", p + 1))
        printed++;
    EXPECT_EQ(printed, splits);
}

TEST_F(Feedback, BrushAndWindingProblems)
{
    vec3_t points[200];
    // The fractions are exact in binary, so the printed coordinates have no rounding noise. With
    // 200 points the list is far too long for its limit of 2048 characters.
    for (int i = 0; i < 200; i++)
        Vec3Set(points[i], 1000.5f + i, -2000.25f, 3.125f);
    testing::internal::CaptureStdout();
    ReportBrushProblem("bad 100% brush", 3, 7, false);
    ReportWindingProblem("odd %s winding", points, 200, false);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> payloads = Received();
    EXPECT_EQ(out.rfind("Entity 3, Brush 7: bad 100% brush\n", 0), 0u) << out; // console only
    EXPECT_TRUE(out.ends_with("Got to split the buffer\nodd %s winding\n")) << out;

    // select node, windingmsg node (in pieces), then the two level 1 prints
    std::string all;
    for (const std::string &p : payloads)
        all += Text(p);
    // 9 is the length of the closing select tag; the 13 used below is that of the closing
    // windingmsg tag. Joining the payloads first is necessary because the winding node is cut into
    // pieces at arbitrary places.
    size_t selectEnd = all.find("</select>") + 9;
    std::string select = all.substr(0, selectEnd);
    EXPECT_EQ(select, "<select level=\"2\">Entity 3, Brush 7: bad 100% brush<brush>3 7</brush></select>");
    size_t windingEnd = all.find("</windingmsg>") + 13;
    std::string winding = all.substr(selectEnd, windingEnd - selectEnd);
    xmlDocPtr doc = xmlReadMemory(winding.data(), static_cast<int>(winding.size()), "w.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar *level = xmlGetProp(root, BAD_CAST "level");
    EXPECT_STREQ(reinterpret_cast<const char *>(level), "3");
    xmlFree(level);
    // The first child of the node is the message text, and its next sibling is the element that
    // holds the points.
    xmlChar *list = xmlNodeGetContent(root->children->next);
    std::string text = reinterpret_cast<const char *>(list);
    xmlFree(list);
    xmlFreeDoc(doc);
    EXPECT_EQ(text.rfind("200 (1000.5 -2000.25 3.125)(1001.5 -2000.25 3.125)", 0), 0u) << text.substr(0, 80);
    EXPECT_LE(text.size(), 2048u);
    // The count in front stays 200 although the list is cut. It takes 4 characters and each of
    // these points 23, so 88 points give 4 + 88 * 23 = 2028, and one more would make 2051.
    EXPECT_GT(text.size(), 2048u - 30); // filled up to the last point that fits
    EXPECT_EQ(text.back(), ')');
}

TEST_F(Feedback, WorkerThreadsPrintWithoutTearingTheStream)
{
    numThreads = 8;
    testing::internal::CaptureStdout();
    RunThreadsPerItem(800, false, [](int item) { LevelPrintf(PRINT_INFO, "item %d of the run\n", item); });
    testing::internal::GetCapturedStdout();
    std::vector<std::string> payloads = Received();
    ASSERT_EQ(payloads.size(), 801u); // and "Disconnecting"
    std::vector<int> seen(800, 0);
    // Stops before the last payload, the disconnect message. The items may arrive in any order, so
    // they are counted rather than compared in sequence; a node broken up by another thread would
    // fail to parse, and a lost or repeated one would give a count other than 1.
    for (size_t i = 0; i + 1 < payloads.size(); i++)
    {
        parsed_node_t node = ParseNode(Text(payloads[i]));
        int item = -1;
        ASSERT_EQ(sscanf(node.content.c_str(), "item %d of the run", &item), 1) << node.content;
        ASSERT_TRUE(item >= 0 && item < 800);
        seen[item]++;
    }
    for (int count : seen)
        EXPECT_EQ(count, 1);
    // Sent nodes stay under the root. The check is for at least 800 because the root is shared by
    // the whole process and other tests may have added nodes.
    EXPECT_GE(xmlChildElementCount(FeedbackRoot()), 800u);
}

TEST(FeedbackFatal, BannerGoesToTheEditorThenItDisconnectsAndExits)
{
    editor_listener_t editor;
    ASSERT_TRUE(editor.Start());
    std::string address = editor.Address();
    // A fatal report ends the process, so it has to run in a child. The listener stays in the
    // parent, which collects the payloads after the child has gone.
    child_result_t r = RunInChild(
        [&]
        {
            SetFatalErrorDelay(0);
            ConnectToEditor(address.c_str());
            ReportBrushProblem("leaks %d", 0, 12, true);
        });
    std::vector<std::string> payloads = editor.Finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("************ ERROR ************\nEntity 0, Brush 12: leaks %d\n"),
              std::string::npos)
        << r.output;
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[0], OPENING);
    EXPECT_EQ(ParseNode(Text(payloads[1])).level, "3"); // the select node of a fatal problem
    parsed_node_t banner = ParseNode(Text(payloads[2]));
    EXPECT_EQ(banner.level, "3");
    EXPECT_EQ(banner.content, "************ ERROR ************\nEntity 0, Brush 12: leaks %d\n");
    EXPECT_EQ(ParseNode(Text(payloads[3])).content, "Disconnecting\n");
}

TEST(FeedbackText, NonUtf8TextBecomesUtf8Content)
{
    testing::internal::CaptureStdout();
    // The byte e9 followed by a newline is not valid UTF-8. It is read as Latin-1, where it is an
    // accented e, and becomes the two bytes c3 a9.
    FeedbackPrint(PRINT_INFO, "caf\xe9\n");
    testing::internal::GetCapturedStdout();
    // No listener is set up here; the node is read back as the newest child of the feedback root.
    xmlNodePtr last = xmlGetLastChild(FeedbackRoot());
    xmlChar *content = xmlNodeGetContent(last);
    EXPECT_STREQ(reinterpret_cast<const char *>(content), "caf\xc3\xa9\n");
    xmlFree(content);
    vec3_t p = {1, 2.5f, -3};
    xmlNodePtr point = XmlPointNode(p);
    content = xmlNodeGetContent(point);
    EXPECT_STREQ(reinterpret_cast<const char *>(content), "1.000000 2.500000 -3.000000");
    xmlFree(content);
    // The point node was never linked into the feedback tree, so the test has to free it itself.
    xmlFreeNode(point);
}

} // namespace
