// Reading cvar values as numbers in the "C" locale, whatever the process locale is.
#include "engine/core/cvar.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// Skips blanks and one sign; returns the first character after them.
static const char *Cvar_SkipBlanksAndSign(const char *text, bool *negative)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    *negative = false;
    if (*text == '+' || *text == '-')
        *negative = *text++ == '-';
    return text;
}

float Cvar_ParseFloat(const char *text)
{
    bool negative;
    text = Cvar_SkipBlanksAndSign(text, &negative);
    // only decimal numbers: no second sign, no "inf", "nan" or hexadecimal forms
    bool digitFirst = (*text >= '0' && *text <= '9') || (*text == '.' && text[1] >= '0' && text[1] <= '9');
    if (!digitFirst)
        return 0.0f;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return 0.0f;
    double value = 0.0;
    auto result = std::from_chars(text, text + strlen(text), value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value) ||
        std::fabs(value) > std::numeric_limits<float>::max())
        return 0.0f;
    return (float)(negative ? -value : value);
}

int32_t Cvar_ParseInt(const char *text)
{
    bool negative;
    text = Cvar_SkipBlanksAndSign(text, &negative);
    if (*text < '0' || *text > '9')
        return 0;
    int64_t value = 0;
    auto result = std::from_chars(text, text + strlen(text), value);
    if (result.ec == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return (int32_t)value;
}
