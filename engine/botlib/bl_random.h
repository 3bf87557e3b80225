// The bot library's one random generator, seedable so that tests repeat their draws.
#pragma once

void BotRandomSeed(unsigned seed);
// 0..32767.
int BotRandomInt();
// (BotRandomInt() & 0x7FFF) / 32767: 0 to 1 inclusive.
float BotRandom();
// 2 × (BotRandom() − 0.5): -1 to 1.
float BotCRandom();
