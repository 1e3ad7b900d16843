/*
 * Renders raw wire bytes as one printable line for the log.
 */
#include "sim/wire_escape.h"

#include <cstdio>

std::string Sim::escapeWireBytes(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            // Example: byte 0x1B becomes \x1B and 0xFF becomes \xFF; a backslash itself is doubled
            // so escapes stay unambiguous.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}
