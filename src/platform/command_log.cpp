#include "platform/command_log.h"

#include "contract/outcome_line.h"
#include "contract/sjis.h"

namespace velnosta {

namespace {

void append_escaped(std::string& field, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    field += "\\x";
    field += kDigits[byte >> 4];
    field += kDigits[byte & 15];
}

// A field as the log keeps it: the name's own bytes, so a UTF-8 or Shift-JIS
// name reads and greps as it is; only the control bytes (C0 and DEL), which
// would split the line or act on a terminal showing the log, become \xNN,
// and a backslash becomes \\, so that no two names give the same line. In
// Shift-JIS a 0x5C that is the trail byte of a character (表, ソ) is part of
// that character and stays as it is, decided per character as the screen does.
std::string log_field(std::string_view bytes, bool utf8) {
    std::string field;
    field.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (!utf8 && is_shift_jis_lead(byte) && at + 1 < bytes.size() &&
            is_shift_jis_trail(static_cast<unsigned char>(bytes[at + 1]))) {
            field.append(bytes.substr(at, 2));
            ++at;
        } else if (byte == '\\') {
            field += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            append_escaped(field, byte);
        } else {
            field += bytes[at];
        }
    }
    return field;
}

}  // namespace

std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing,
                             bool utf8_names) {
    std::string line;
    for (const std::string_view field : {time, std::string_view(record.file), std::string_view(record.drive), backing,
                                         std::string_view(record.command)})
        line += log_field(field, utf8_names) + "\t";
    line += command_result_text(record.result);
    // The imaging program's own word, cause, advice and reason, a field of its own after the six.
    if (record.result.told) line += "\t" + log_field(outcome_in_full_words(*record.result.told), utf8_names);
    // A word about another write is why this one failed.
    if (!record.result.contradiction.empty())
        line += "\tfailed (" + log_field(record.result.contradiction, utf8_names) + ")";
    return line + "\n";
}

}  // namespace velnosta
