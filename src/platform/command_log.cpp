#include "platform/command_log.h"

#include "contract/outcome_line.h"
#include "contract/visible_text.h"

namespace velnosta {

namespace {

// A field as the log keeps it: the name's characters as the locale reads
// them, so that a name reads and greps as it is; what would split the line,
// act on a terminal showing the log or read as another character is
// escaped by the locale's rule (visible_name), and a backslash of its own
// becomes \\, so that no two names give the same line.
std::string log_field(std::string_view bytes, NameCodeset codeset) { return visible_name(bytes, codeset, true); }

}  // namespace

std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing,
                             NameCodeset codeset) {
    std::string line;
    for (const std::string_view field : {time, std::string_view(record.file), std::string_view(record.drive), backing,
                                         std::string_view(record.command)})
        line += log_field(field, codeset) + "\t";
    line += command_result_text(record.result);
    // The imaging program's own word, cause, advice and reason, a field of its own after the six.
    if (record.result.told) line += "\t" + log_field(outcome_in_full_words(*record.result.told), codeset);
    // A word about another write is why this one failed.
    if (!record.result.contradiction.empty())
        line += "\tfailed (" + log_field(record.result.contradiction.english, codeset) + ")";
    return line + "\n";
}

}  // namespace velnosta
