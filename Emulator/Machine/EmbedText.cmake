# Writes a C++ source that holds the bytes of a text file: cmake -DInput=... -DOutput=...
# -DSymbol=... -P EmbedText.cmake. The output lives in the build tree only.
file(READ ${Input} Content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," Bytes "${Content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " Bytes "${Bytes}")
get_filename_component(Name ${Input} NAME)
file(WRITE ${Output}.tmp
"// Generated from ${Name} by EmbedText.cmake at build time; do not edit.
#include <string_view>

namespace Emulator {
namespace {
const char Bytes[] = {
    ${Bytes}};
}  // namespace
std::string_view ${Symbol}() { return std::string_view(Bytes, sizeof Bytes); }
}  // namespace Emulator
")
file(COPY_FILE ${Output}.tmp ${Output} ONLY_IF_DIFFERENT)
file(REMOVE ${Output}.tmp)
