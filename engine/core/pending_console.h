// Stand-ins for the client console until it exists.
#pragma once

// Appends printed text to the client console.
void Con_AppendText(const char *text);
