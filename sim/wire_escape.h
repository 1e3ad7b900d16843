#pragma once

#include <string>

namespace Sim {
/// Bytes as the wire log shows them: CR, LF, backslash and non-printable bytes escaped.
std::string escapeWireBytes(const std::string& bytes);
} // namespace Sim
