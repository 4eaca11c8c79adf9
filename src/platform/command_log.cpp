#include "platform/command_log.h"

namespace velnosta {

namespace {

// A field as the log keeps it: the name's own bytes, so a UTF-8 or Shift-JIS
// name reads and greps as it is; only the control bytes (C0 and DEL), which
// would split the line or act on a terminal showing the log, become \xNN.
std::string log_field(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string field;
    field.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            field += c;
        } else {
            field += "\\x";
            field += kDigits[byte >> 4];
            field += kDigits[byte & 15];
        }
    }
    return field;
}

}  // namespace

std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing) {
    std::string line;
    for (const std::string_view field : {time, std::string_view(record.file), std::string_view(record.drive), backing,
                                         std::string_view(record.command)})
        line += log_field(field) + "\t";
    return line + command_result_text(record.result) + "\n";
}

}  // namespace velnosta
