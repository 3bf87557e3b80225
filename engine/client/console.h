// Client console: scroll-back, notify lines, the sliding panel and the chat commands.
#pragma once

#include <cstdint>

constexpr int CON_TEXT_SIZE = 32768; // cells
constexpr int CON_LINE_WIDTH = 78;
constexpr int CON_TOTAL_LINES = CON_TEXT_SIZE / CON_LINE_WIDTH;
constexpr int CON_NOTIFY_TIMES = 4;
constexpr uint16_t CON_EMPTY_CELL = 0x0720; // a space in white

struct console_t
{
    bool initialized;
    uint16_t text[CON_TEXT_SIZE]; // character in the low byte, colour 0-7 in bits 8-10
    int current;                  // line being written (grows without bound)
    int x;                        // column of the next character
    int display;                  // bottom line shown
    int lineWidth;
    int totalLines;
    int notifyTimes[CON_NOTIFY_TIMES];
    int visibleLines;
    float displayFrac;
    float finalFrac;
};
extern console_t con;

// The common print routine's sink for the client.
void Con_AppendText(const char *text);
// Cvars, commands, the input line and history.
void Con_Startup();
void Con_SlideConsole();
void Con_Toggle_f();
void Con_Dismiss();
void Con_ResetNotifyTimes();
void Con_ScrollBack();
void Con_ScrollForward();
void Con_ScrollToTop();
void Con_ScrollToBottom();
// The cell of a line and column (line n lives at row n % total lines).
uint16_t Con_CellAt(int line, int column);
// The panel, or the notify and chat lines, through the screen's drawing entries.
void Con_Render();
