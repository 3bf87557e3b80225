// Levelled console output, the fatal path and the XML feedback document sent to the editor.
#pragma once
#include <libxml/tree.h>

#include "compiler/core/kmath.h"

// Print levels; every level but PRINT_CONSOLE also becomes a "message" feedback node.
enum
{
    PRINT_VERBOSE = 0, // only with "-v"
    PRINT_INFO = 1,
    PRINT_WARNING = 2,
    PRINT_ERROR = 3,   // the fatal banner is printed at this level
    PRINT_CONSOLE = 4, // standard output only
};

constexpr int MAX_PRINT_TEXT = 4096;      // one formatted message, terminator included
constexpr int FEEDBACK_PIECE_SIZE = 1014; // serialised node text per link message
constexpr int MAX_WINDING_TEXT = 2048;    // point list of a "windingmsg" node

extern int verbose; // "-v": level 0 text is printed and sent
// Null in the compiler; a hook that returns lets FatalError go on to exit.
extern void (*fatalErrorHook)(const char *message);

// Formats (cut at 4095 characters) and hands the text to FeedbackPrint; level 0 needs verbose.
void LevelPrintf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// LevelPrintf at level 1.
void InfoPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the error banner, tells the editor, waits one second, disconnects and exits with 1.
// With fatalErrorHook set it first hands the message there (fuzz harnesses jump out of the input).
[[noreturn]] void FatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the text (data, never a format) to standard output and, below level 4, sends it as a node.
void FeedbackPrint(int level, const char *text);
// Appends the node to the document root (which takes it over) and streams it when connected.
void SendFeedbackNode(xmlNodePtr node);
// Opens the link to "a.b.c.d:port" and sends the stream opening; a failure leaves it unconnected.
void ConnectToEditor(const char *address);
// Prints "Disconnecting" and closes the link when connected.
void DisconnectEditor();
// True while an editor link is open.
bool EditorConnected();

// "select" node for the editor; fatal ends in FatalError with the text.
void ReportBrushProblem(const char *message, int entity, int brush, bool fatal);
// "windingmsg" node with the polygon; fatal ends in FatalError with the message.
void ReportWindingProblem(const char *message, const vec3_t *points, int count, bool fatal);
// A new "point" node of a vector, for the caller to attach.
xmlNodePtr XmlPointNode(const vec3_t v);

// The feedback document's root (created on demand); for the leak line and tests.
xmlNodePtr FeedbackRoot();
// Milliseconds FatalError waits before disconnecting (1000); tests shorten it.
void SetFatalErrorDelay(int milliseconds);
