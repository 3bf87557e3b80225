// Client console: the entry points the core calls.
#pragma once

// Appends printed text to the client console.
void Con_AppendText(const char *text);
