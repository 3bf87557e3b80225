// Fuzz harness: info strings from peers (arbitrary bytes) are read pair by pair, looked up, changed and
// cut down without overruns; a pair that would not fit is refused.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/shared/info.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (Fuzz_QuietPrint(), true);
    (void)quiet;
    // The string, then after a zero the key and after another the value.
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::string info = bytes.substr(0, bytes.find('\0'));
    size_t keyAt = info.size() < bytes.size() ? info.size() + 1 : bytes.size();
    std::string rest = bytes.substr(keyAt);
    std::string key = rest.substr(0, rest.find('\0'));
    std::string value = key.size() < rest.size() ? rest.substr(key.size() + 1) : std::string();
    value = value.substr(0, value.find('\0'));
    if (info.size() >= BIG_INFO_STRING - 1 || key.size() >= BIG_INFO_KEY || value.size() >= BIG_INFO_VALUE)
        return 0; // longer strings are a drop error by design

    static char pairKey[BIG_INFO_KEY], pairValue[BIG_INFO_VALUE];
    const char *cursor = info.c_str();
    for (int i = 0; *cursor && i < BIG_INFO_STRING; i++)
        Info_TakePair(&cursor, pairKey, pairValue);
    Fuzz_Accepted(Info_ValueForKey(info.c_str(), key.c_str())[0] != 0);

    static char big[BIG_INFO_STRING];
    snprintf(big, sizeof(big), "%s", info.c_str());
    Info_SetValueForKey_Big(big, key.c_str(), value.c_str());
    Info_RemoveKey_Big(big, key.c_str());
    if (info.size() < MAX_INFO_STRING)
    {
        static char normal[MAX_INFO_STRING];
        snprintf(normal, sizeof(normal), "%s", info.c_str());
        Info_SetValueForKey(normal, key.c_str(), value.c_str());
        Info_ValueForKey(normal, key.c_str());
        Info_RemoveKey(normal, key.c_str());
    }
    return 0;
}
