// Bot library memory: zone and hunk blocks from the engine, told apart by a header marker.
#pragma once

// Null when the engine's service returns null; the cleared forms clear only a block they got.
void *BotMemAlloc(int size);
void *BotMemAllocCleared(int size);
void *BotMemHunkAllocCleared(int size);
// Returns a zone block to the engine; a hunk block (or any other marker) and null are left alone.
void BotMemFree(void *block);
int BotMemAvailable();
// A zone copy of the text; null when the engine has no room.
char *BotMemCopyString(const char *text);
