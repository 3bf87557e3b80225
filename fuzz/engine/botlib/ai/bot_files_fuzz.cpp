// Fuzz harness: the bytes after the first as one of the bot files, read by its loader (the
// first byte picks which): weapons, items, weights, a character, an initial chat, the reply
// chats, synonyms, random strings and match templates. Each loader's state is freed again.
#include <cstdint>

#include "engine/botlib/ai/ai_chat_local.h"
#include "engine/botlib/ai/ai_chat_text.h"
#include "engine/botlib/ai/ai_weight.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "fuzz/engine/botlib/fuzz_botlib.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    if (size < 1)
        return 0;
    static botlib_interface_t *bl = Bind();
    (void)bl;
    filedata.assign((const char *)data + 1, size - 1);
    filename2.clear();
    LibVarAssign("bot_reloadcharacters", "1"); // every load is freed, none cached
    switch (data[0] % 9)
    {
    case 0:
        filename = "botfiles/weapons.c";
        Fuzz_Accepted(BotSetupWeaponConfig() == 0);
        BotWeaponsShutdown();
        break;
    case 1:
        filename = "botfiles/items.c";
        Fuzz_Accepted(BotSetupItemConfig() == 0);
        BotItemsShutdown();
        break;
    case 2:
        filename = "botfiles/w.c";
        {
            bot_weight_set_t *set = BotLoadWeightSet("w.c");
            Fuzz_Accepted(set != nullptr);
            BotDropWeightSet(set);
            BotWeightSetsShutdown();
            break;
        }
    case 3:
    {
        filename = "botfiles/c.c";
        int character = BotAcquireCharacter("c.c", 1 + data[0] % 5);
        if (Fuzz_Accepted(character != 0))
            BotReleaseCharacter(character);
        BotCharactersShutdown();
        break;
    }
    case 4:
    {
        filename = "botfiles/t.c";
        int chatState = BotAcquireChatState();
        Fuzz_Accepted(BotAttachChatFile(chatState, "t.c", "rook") == 0);
        BotReleaseChatState(chatState);
        BotChatShutdown();
        break;
    }
    case 5:
        filename = "botfiles/rchat.c";
        BotLoadReplyChats();
        BotFreeReplyChats();
        break;
    case 6:
        filename = "botfiles/syn.c";
        Fuzz_Accepted(BotLoadSynonyms("syn.c") != 0);
        BotFreeChatVocabulary();
        break;
    case 7:
        filename = "botfiles/rnd.c";
        LibVarAssign("rndfile", "rnd.c");
        Fuzz_Accepted(BotSetupChat() == 0);
        BotChatShutdown();
        break;
    default:
        filename = "botfiles/match.c";
        Fuzz_Accepted(BotLoadMatchTemplates("match.c") != 0);
        BotFreeChatVocabulary();
        break;
    }
    PC_DiscardGlobalDefines();
    LibVarFreeAll();
    ClearHunk();
    return 0;
}
