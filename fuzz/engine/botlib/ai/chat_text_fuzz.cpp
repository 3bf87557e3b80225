// Fuzz harness: the bytes as console messages a bot reads (split at line ends), through the
// shipped vocabulary: pushed to a chat state, matched against the templates with every
// context, synonyms substituted, and answered from the reply chats.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/botlib/ai/ai_chat_local.h"
#include "engine/botlib/ai/ai_chat_text.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/shared/botlib_api.h"
#include "fuzz/engine/botlib/fuzz_botlib.h"
#include "fuzz/fuzz_accept.h"

// Serves one shipped bot file under its name while its loader reads it.
static void Fuzz_ServeShippedFile(const char *name)
{
    std::ifstream in(std::string(KR_SOURCE_DIR "/samples/base/kr3gv4/botfiles/") + name, std::ios::binary);
    fuzz_botlib::filename = std::string("botfiles/") + name;
    fuzz_botlib::filedata.assign(std::istreambuf_iterator<char>(in), {});
}

static int Fuzz_BringUpVocabulary()
{
    fuzz_botlib::Bind();
    Fuzz_ServeShippedFile("syn.c");
    BotLoadSynonyms("syn.c");
    Fuzz_ServeShippedFile("match.c");
    BotLoadMatchTemplates("match.c");
    Fuzz_ServeShippedFile("rchat.c");
    BotLoadReplyChats();
    fuzz_botlib::filename.clear(); // nothing else is read
    int chatState = BotAcquireChatState();
    BotAssignChatName(chatState, "Rook", 1);
    return chatState;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int chatState = Fuzz_BringUpVocabulary();
    std::string text((const char *)data, size);
    size_t at = 0;
    for (int line = 0; line < 8 && at <= text.size(); line++)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string message = text.substr(at, end - at).c_str();
        at = end + 1;
        BotPushConsoleMessage(chatState, line, message.c_str());
        bot_chat_match_t match;
        Fuzz_Accepted(BotMatchMessage(message.c_str(), &match, -1) != 0);
        char variable[MAX_CHAT_MESSAGE];
        for (int i = 0; i < MAX_MATCHVARIABLES; i++)
            BotMatchVariable(&match, i, variable, sizeof variable);
        char copy[MAX_CHAT_MESSAGE];
        snprintf(copy, sizeof copy, "%s", message.c_str());
        BotSubstituteSynonymsIn(copy, sizeof copy, -1);
        BotSubstituteReplySynonyms(copy, sizeof copy, -1);
        if (BotComposeReplyChat(chatState, message.c_str(), -1, -1, copy, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr))
        {
            char reply[MAX_CHAT_MESSAGE];
            BotTakeChatMessage(chatState, reply, sizeof reply);
        }
    }
    bot_console_line_t line;
    while (int handle = BotPeekConsoleMessage(chatState, &line))
        BotDropConsoleMessage(chatState, handle);
    return 0;
}
