// Levelled printing, the XML feedback document and its streaming to the editor, the fatal path.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <mutex>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/editor_link.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"

// Text and reports end up in two places here: standard output and one XML document, whose nodes
// are also sent to the editor while a link is open. The printf-style functions format through
// LevelPrintV into FeedbackPrint, which writes the text and wraps it in a node for
// SendFeedbackNode; the two Report functions build their own nodes and hand them to the same
// function. The document and the link are created on demand and shared between threads under one
// lock. FatalError reports along the same path before it ends the process. Nodes made before
// ConnectToEditor stay in the document and are not sent later.
int verbose;

// Worker threads print too: standard output, the document and the link are used under this lock.
static std::recursive_mutex outputLock;
static xmlDocPtr feedbackDocument;
static editor_link_t *editorLink;
static int fatalErrorDelay = 1000;

// The root tag is left open, so nodes sent later arrive as its children.
static const char STREAM_OPENING[] = "<?xml version=\"1.0\"?><kr3map_feedback version=\"1\">";

xmlNodePtr FeedbackRoot()
{
    // SendFeedbackNode calls this with the lock already held, which is why the mutex has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    if (!feedbackDocument)
    {
        feedbackDocument = xmlNewDoc(BAD_CAST "1.0");
        xmlDocSetRootElement(feedbackDocument, xmlNewNode(nullptr, BAD_CAST "kr3map_feedback"));
    }
    return xmlDocGetRootElement(feedbackDocument);
}

// Adds text as escaped content; text that is not UTF-8 is taken in the locale's, else Latin-1, encoding.
static void AddTextContent(xmlNodePtr node, const char *text)
{
    if (g_utf8_validate(text, -1, nullptr))
    {
        xmlNodeAddContent(node, BAD_CAST text);
        return;
    }
    gchar *converted = g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
    if (!converted)
        converted = g_convert(text, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    // If both conversions give null, the node gets a single "?" in place of the text; g_free
    // accepts the null.
    xmlNodeAddContent(node, BAD_CAST(converted ? converted : "?"));
    g_free(converted);
}

static void SetLevel(xmlNodePtr node, int level)
{
    // One character is enough for levels 0 to 9; PRINT_ERROR gives "3".
    char digit[2] = {static_cast<char>('0' + level), 0};
    xmlSetProp(node, BAD_CAST "level", BAD_CAST digit);
}

static void SendLinkText(const char *text)
{
    // Callers hold outputLock and have already found editorLink to be non-null.
    net_message_t message;
    NMSG_Clear(&message);
    NMSG_WriteString(&message, text);
    NetSendMessage(editorLink, &message);
}

void SendFeedbackNode(xmlNodePtr node)
{
    // Held until the last piece is out, so pieces of nodes from two threads cannot mix on the
    // link.
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    xmlAddChild(FeedbackRoot(), node);
    if (!editorLink)
        return;
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, feedbackDocument, node, 0, 0);
    const char *text = reinterpret_cast<const char *>(xmlBufferContent(buffer));
    int remaining = xmlBufferLength(buffer);
    // The cut is by bytes and may fall inside a tag or a multi-byte character, so only the joined
    // pieces form the node. A node of 2500 bytes goes out as 1014, 1014 and 472.
    while (remaining > 0)
    {
        int size = remaining;
        if (remaining >= FEEDBACK_PIECE_SIZE)
        {
            // Must stay at console level: another level would re-enter SendFeedbackNode and put a
            // message node between two pieces of this one.
            FeedbackPrint(PRINT_CONSOLE, "Got to split the buffer\n");
            size = FEEDBACK_PIECE_SIZE;
        }
        char piece[MAX_NETMESSAGE];
        memcpy(piece, text, size);
        piece[size] = 0;
        SendLinkText(piece);
        text += size;
        remaining -= size;
    }
    xmlBufferFree(buffer);
}

void FeedbackPrint(int level, const char *text)
{
    // One hold covers both the printed text and its node, so both appear in the same order
    // whichever threads print.
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    fputs(text, stdout);
    if (level == PRINT_CONSOLE)
        return;
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "message");
    SetLevel(node, level);
    AddTextContent(node, text);
    SendFeedbackNode(node);
}

__attribute__((format(printf, 2, 0))) static void LevelPrintV(int level, const char *format, va_list args)
{
    // Returns before formatting, so a suppressed message costs neither the formatting nor the
    // lock.
    if (level == PRINT_VERBOSE && !verbose)
        return;
    char text[MAX_PRINT_TEXT];
    vsnprintf(text, sizeof(text), format, args); // longer messages are cut
    FeedbackPrint(level, text);
}

void LevelPrintf(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LevelPrintV(level, format, args);
    va_end(args);
}

void InfoPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LevelPrintV(PRINT_INFO, format, args);
    va_end(args);
}

void ConnectToEditor(const char *address)
{
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    NetSetup();
    // NetConnect gets a writable copy, cut at 255 characters.
    char copy[256];
    snprintf(copy, sizeof(copy), "%s", address);
    editorLink = NetConnect(copy);
    // The opening has to precede every node on the link; the lock held since the start keeps other
    // threads from sending one first.
    if (editorLink)
        SendLinkText(STREAM_OPENING);
}

void DisconnectEditor()
{
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    if (!editorLink)
        return;
    // Printed while the link is still set, so this message reaches the editor too.
    LevelPrintf(PRINT_INFO, "Disconnecting\n");
    NetClose(editorLink);
    editorLink = nullptr;
}

bool EditorConnected()
{
    std::lock_guard<std::recursive_mutex> hold(outputLock);
    return editorLink != nullptr;
}

void SetFatalErrorDelay(int milliseconds)
{
    fatalErrorDelay = milliseconds;
}

// The first flag is shared and picks the one thread that reports; the second is per thread and
// shows that a thread has failed again inside its own report.
static std::atomic<bool> fatalErrorStarted;
static thread_local bool inFatalError;

void (*fatalErrorHook)(const char *message);

void FatalError(const char *format, ...)
{
    // The hook runs before either flag is set, so one that jumps away leaves the next error to be
    // handled like a first one.
    if (fatalErrorHook)
    {
        char message[MAX_PRINT_TEXT];
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        fatalErrorHook(message);
    }
    // Has to come before the test of fatalErrorStarted: a thread that fails again would otherwise
    // take itself for a second one and sleep for ever.
    if (inFatalError) // failed while reporting a failure
    {
        // _exit neither flushes stdio nor runs exit handlers, hence the flush by hand.
        fflush(stdout);
        _exit(1);
    }
    inFatalError = true;
    if (fatalErrorStarted.exchange(true))
        for (;;) // another thread is reporting its error and will end the process
            SleepMilliseconds(1000);

    char message[MAX_PRINT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Twice the size leaves room for the banner around a full message of 4095 characters.
    char text[2 * MAX_PRINT_TEXT];
    snprintf(text, sizeof(text), "************ ERROR ************\n%s\n", message);
    FeedbackPrint(PRINT_ERROR, text);

    SleepMilliseconds(fatalErrorDelay);
    DisconnectEditor();
    fflush(stdout);
    if (ThreadsAreRunning())
        _exit(1); // other workers still use the global arrays the exit handlers free
    exit(1);
}

void ReportBrushProblem(const char *message, int entity, int brush, bool fatal)
{
    char text[MAX_PRINT_TEXT];
    snprintf(text, sizeof(text), "Entity %i, Brush %i: %s", entity, brush, message);
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "select");
    SetLevel(node, fatal ? PRINT_ERROR : PRINT_WARNING);
    AddTextContent(node, text);
    char ids[64];
    snprintf(ids, sizeof(ids), "%i %i", entity, brush);
    xmlNewTextChild(node, nullptr, BAD_CAST "brush", BAD_CAST ids);
    // Sent before the fatal branch because FatalError does not return.
    SendFeedbackNode(node);
    if (fatal)
        FatalError("%s", text);
    // Console level, since the "select" node already carries this text and another level would add
    // it to the document again.
    LevelPrintf(PRINT_CONSOLE, "%s\n", text);
}

void ReportWindingProblem(const char *message, const vec3_t *points, int count, bool fatal)
{
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "windingmsg");
    SetLevel(node, PRINT_ERROR);
    AddTextContent(node, message);
    char list[MAX_WINDING_TEXT + 1];
    // The full count comes first, even if the list is cut below. Two points give "2 (0 0 0)(64 0
    // 0)".
    int length = snprintf(list, sizeof(list), "%i ", count);
    for (int i = 0; i < count; i++)
    {
        char point[160];
        int n = snprintf(point, sizeof(point), "(%g %g %g)", points[i][0], points[i][1], points[i][2]);
        // length leaves out the terminator, for which list has one extra byte. Points are added
        // whole or not at all.
        if (length + n > MAX_WINDING_TEXT)
            break; // the rest of the polygon does not fit
        // n + 1 copies the terminator as well, so list is a complete string whenever the loop
        // stops.
        memcpy(list + length, point, n + 1);
        length += n;
    }
    xmlNewTextChild(node, nullptr, BAD_CAST "winding", BAD_CAST list);
    SendFeedbackNode(node);
    if (fatal)
        FatalError("%s", message);
    FeedbackPrint(PRINT_INFO, message);
    FeedbackPrint(PRINT_INFO, "\n");
}

xmlNodePtr XmlPointNode(const vec3_t v)
{
    char text[160];
    snprintf(text, sizeof(text), "%f %f %f", v[0], v[1], v[2]);
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "point");
    xmlNodeAddContent(node, BAD_CAST text);
    return node;
}
