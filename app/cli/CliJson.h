// JSON text for the --json outputs of the commands.
#pragma once

#include <cstdio>
#include <string>

// text as a JSON string literal with its quotes; control characters become
// \u escapes, other bytes pass through (the input is taken as UTF-8).
inline std::string jsonQuoted(const char* text)
{
    std::string out = "\"";
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c)
    {
        if (*c == '"' || *c == '\\')
        {
            out += '\\';
            out += (char)*c;
        }
        else if (*c < 0x20)
        {
            char buffer[8];
            snprintf(buffer, sizeof(buffer), "\\u%04x", *c);
            out += buffer;
        }
        else
            out += (char)*c;
    }
    return out + "\"";
}
